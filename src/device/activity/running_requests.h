// The requests of the gateway that run on this computer right now, for the user to see and stop (the
// tray and the activity window). Request tasks add and remove themselves; readers take copies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::device::activity {

struct RunningRequest {
  std::string id;
  std::string op;    // "exec", "read", "write"
  std::string what;  // the command, or the path as the gateway gave it
  std::chrono::system_clock::time_point since;
};

class RunningRequests {
 public:
  // A request began. A second start under a running id replaces the first.
  void started(RunningRequest request);
  // A request ended; nothing when the id is not running.
  void ended(std::string_view id);
  // The running requests, oldest first.
  std::vector<RunningRequest> list() const;
  bool empty() const;
  // How many requests have started in all, and the latest of them: a reader that looks only now and
  // then still learns of one that started and ended in between.
  std::uint64_t started_total() const;
  std::optional<RunningRequest> last_started() const;

  // Told after every change, on the thread that made it, with no lock held. Empty to remove.
  void set_listener(std::function<void()> listener);

 private:
  void tell() const;

  mutable std::mutex mutex_;
  std::vector<RunningRequest> requests_;
  std::uint64_t started_total_ = 0;
  std::optional<RunningRequest> last_started_;
  std::shared_ptr<const std::function<void()>> listener_;
};

// The board of this process, installed by the agent's start; the request tasks report to it. Without
// one, reports go nowhere.
void install_running_requests(std::shared_ptr<RunningRequests> board);
std::shared_ptr<RunningRequests> installed_running_requests();

}  // namespace tovek::device::activity
