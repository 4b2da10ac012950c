#include "device/activity/running_requests.h"

#include <algorithm>
#include <utility>

namespace tovek::device::activity {

void RunningRequests::started(RunningRequest request) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(requests_, [&](const RunningRequest& r) { return r.id == request.id; });
    ++started_total_;
    last_started_ = request;
    requests_.push_back(std::move(request));
  }
  tell();
}

void RunningRequests::ended(std::string_view id) {
  std::size_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    removed = std::erase_if(requests_, [&](const RunningRequest& r) { return r.id == id; });
  }
  if (removed > 0) tell();
}

std::vector<RunningRequest> RunningRequests::list() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RunningRequests::empty() const {
  std::lock_guard lock(mutex_);
  return requests_.empty();
}

std::uint64_t RunningRequests::started_total() const {
  std::lock_guard lock(mutex_);
  return started_total_;
}

std::optional<RunningRequest> RunningRequests::last_started() const {
  std::lock_guard lock(mutex_);
  return last_started_;
}

void RunningRequests::set_listener(std::function<void()> listener) {
  auto next = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
  std::lock_guard lock(mutex_);
  listener_ = std::move(next);
}

void RunningRequests::tell() const {
  std::shared_ptr<const std::function<void()>> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) (*listener)();
}

namespace {

std::mutex& board_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<RunningRequests>& board_slot() {
  static std::shared_ptr<RunningRequests> board;
  return board;
}

}  // namespace

void install_running_requests(std::shared_ptr<RunningRequests> board) {
  std::lock_guard lock(board_mutex());
  board_slot() = std::move(board);
}

std::shared_ptr<RunningRequests> installed_running_requests() {
  std::lock_guard lock(board_mutex());
  return board_slot();
}

}  // namespace tovek::device::activity
