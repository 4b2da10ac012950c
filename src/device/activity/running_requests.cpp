#include "device/activity/running_requests.h"

#include <algorithm>
#include <utility>

namespace tovek::device::activity {

std::string_view end_cause_text(EndCause cause) {
  switch (cause) {
    case EndCause::quit: return "quit";
    case EndCause::pause: return "pause";
    case EndCause::revoke: return "revoke";
    case EndCause::forget: return "forget";
  }
  return "quit";
}

RunningRequests& RunningRequests::instance() {
  // Never destroyed: request tasks may still finish while the process ends.
  static auto* requests = new RunningRequests;
  return *requests;
}

std::uint64_t RunningRequests::add(RunningRequest request, std::shared_ptr<ops::CancelSignal> cancel) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    token = ++next_;
    last_started_ = request;
    entries_.push_back(Entry{token, std::move(request), std::move(cancel), std::nullopt});
  }
  tell();
  return token;
}

std::optional<EndCause> RunningRequests::cause_of(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.token == token) return e.cause;
  }
  return std::nullopt;
}

void RunningRequests::remove(std::uint64_t token) {
  std::size_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    removed = std::erase_if(entries_, [token](const Entry& e) { return e.token == token; });
  }
  gone_.notify_all();
  if (removed > 0) tell();
}

std::vector<RunningRequest> RunningRequests::list() const {
  std::lock_guard lock(mutex_);
  std::vector<RunningRequest> out;
  out.reserve(entries_.size());
  for (auto e = entries_.begin(); e != entries_.end(); ++e) {
    const bool hidden = std::any_of(std::next(e), entries_.end(),
                                    [&](const Entry& later) { return later.request.id == e->request.id; });
    if (!hidden) out.push_back(e->request);
  }
  return out;
}

bool RunningRequests::empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

std::uint64_t RunningRequests::started_total() const {
  std::lock_guard lock(mutex_);
  // Tokens count the starts.
  return next_;
}

std::optional<RunningRequest> RunningRequests::last_started() const {
  std::lock_guard lock(mutex_);
  return last_started_;
}

bool RunningRequests::cancel(std::string_view id) {
  std::shared_ptr<ops::CancelSignal> signal;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.request.id == id && e.cancel) signal = e.cancel;
    }
  }
  if (signal) signal->fire();
  return signal != nullptr;
}

bool RunningRequests::end_all(EndCause cause, std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<ops::CancelSignal>> signals;
  std::vector<std::uint64_t> ended;
  {
    std::lock_guard lock(mutex_);
    for (Entry& e : entries_) {
      ended.push_back(e.token);
      // The first cause stays: a run that a pause already ends is not ended by the quit that follows.
      if (!e.cause && !(e.cancel && e.cancel->is_fired())) e.cause = cause;
      if (e.cancel) signals.push_back(e.cancel);
    }
  }
  // Fired outside the lock: a wake-up may run the task's end at once, which removes its entry.
  for (const auto& s : signals) s->fire();
  // Only those it ended are waited for: requests that arrive meanwhile are not its business.
  std::unique_lock lock(mutex_);
  return gone_.wait_for(lock, bound, [&] {
    return std::none_of(entries_.begin(), entries_.end(),
                        [&](const Entry& e) { return std::find(ended.begin(), ended.end(), e.token) != ended.end(); });
  });
}

}  // namespace tovek::device::activity
