// The requests running in this process, whatever connection brought them: what the user sees and stops
// (the tray and the activity window), and what quit, pause, revoke and forget end (each run's activity
// line then says which of them ended it). Request tasks add and remove themselves; readers take copies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/ops/cancel_signal.h"
#include "device/state_watch.h"

namespace tovek::device::activity {

// What ended a request from outside, besides the gateway's own "cancel".
enum class EndCause { quit, pause, revoke, forget };
std::string_view end_cause_text(EndCause cause);

struct RunningRequest {
  std::string id;
  std::string op;    // "exec", "read", "write"
  std::string what;  // the command, or the path as the gateway gave it
  std::chrono::system_clock::time_point since;
};

class RunningRequests {
 public:
  // The one of this process.
  static RunningRequests& instance();

  // A request that starts; the returned number names it to the calls below.
  std::uint64_t add(RunningRequest request, std::shared_ptr<ops::CancelSignal> cancel);
  // What ended it from outside, if anything did; asked when its line is written.
  std::optional<EndCause> cause_of(std::uint64_t token) const;
  // It has answered and its line is written.
  void remove(std::uint64_t token);

  // The running requests, oldest first; a second start under a running id hides the first.
  std::vector<RunningRequest> list() const;
  bool empty() const;
  // How many requests have started in all, and the latest of them: a reader that looks only now and
  // then still learns of one that started and ended in between.
  std::uint64_t started_total() const;
  std::optional<RunningRequest> last_started() const;

  // Fires the cancel signal of the request `id` (an "exec"; a file operation runs to its end). True
  // when such a request runs.
  bool cancel(std::string_view id);
  // Ends every running request for `cause`, then waits up to `bound` until all of them have answered
  // and written their lines; true when none is left.
  bool end_all(EndCause cause, std::chrono::milliseconds bound = std::chrono::milliseconds(0));

  // Told after every start and end, on the thread that made it, with no lock held. Empty to remove.
  void set_listener(std::function<void()> listener) { listener_.set(std::move(listener)); }

 private:
  struct Entry {
    std::uint64_t token;
    RunningRequest request;
    std::shared_ptr<ops::CancelSignal> cancel;
    std::optional<EndCause> cause;
  };
  void tell() const { listener_.changed(); }

  mutable std::mutex mutex_;  // held briefly, never across a wait but the condition's own
  std::condition_variable gone_;
  std::vector<Entry> entries_;
  std::uint64_t next_ = 0;
  std::optional<RunningRequest> last_started_;
  StateWatch listener_;
};

}  // namespace tovek::device::activity
