// When to tell the user that their account is working on this computer: at the first request of a run,
// and at the first one after a quiet spell, never once per request.
#pragma once

#include <chrono>
#include <optional>

namespace tovek::shell {

class QuietPeriod {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kDefaultLength{10};

  explicit QuietPeriod(std::chrono::steady_clock::duration length = kDefaultLength) : length_(length) {}

  // Called whenever the running requests change, with whether any runs now and whether one started.
  // True when this start comes first in the run, or after `length` with nothing running.
  bool tell_on_change(bool any_running, bool one_started, Clock::time_point now);

 private:
  std::chrono::steady_clock::duration length_;
  // The last moment something ran; none before the first request.
  std::optional<Clock::time_point> last_busy_;
  bool busy_ = false;
};

}  // namespace tovek::shell
