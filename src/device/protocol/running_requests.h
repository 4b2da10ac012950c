// The requests running in this process, whatever connection brought them: what quit, pause, revoke and
// forget end (each run's activity line then says which of them ended it), and what a window that shows
// them can list and cancel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/ops/cancel_signal.h"
#include "device/protocol/op_kind.h"

namespace tovek::device::protocol {

// What ended a request from outside, besides the gateway's own "cancel".
enum class EndCause { quit, pause, revoke, forget };
std::string_view end_cause_text(EndCause cause);

struct RunningRequest {
  std::string id;
  OpKind op;
  std::chrono::steady_clock::time_point started;
};

class RunningRequests {
 public:
  // The one of this process.
  static RunningRequests& instance();

  // A request that starts; the returned number names it to the calls below.
  std::uint64_t add(std::string id, OpKind op, std::shared_ptr<ops::CancelSignal> cancel);
  // What ended it from outside, if anything did; asked when its line is written.
  std::optional<EndCause> cause_of(std::uint64_t token) const;
  // It has answered and its line is written.
  void remove(std::uint64_t token);

  std::vector<RunningRequest> list() const;
  // Fires the cancel signal of the request `id` (an "exec"; a file operation runs to its end). True
  // when such a request runs.
  bool cancel(std::string_view id);
  // Ends every running request for `cause`, then waits up to `bound` until all of them have answered
  // and written their lines; true when none is left.
  bool end_all(EndCause cause, std::chrono::milliseconds bound = std::chrono::milliseconds(0));

 private:
  struct Entry {
    std::uint64_t token;
    RunningRequest request;
    std::shared_ptr<ops::CancelSignal> cancel;
    std::optional<EndCause> cause;
  };
  mutable std::mutex mutex_;  // held briefly, never across a wait but the condition's own
  std::condition_variable gone_;
  std::vector<Entry> entries_;
  std::uint64_t next_ = 0;
};

}  // namespace tovek::device::protocol
