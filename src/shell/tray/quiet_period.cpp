#include "shell/tray/quiet_period.h"

namespace tovek::shell {

bool QuietPeriod::tell_on_change(bool any_running, bool one_started, Clock::time_point now) {
  // While something runs the quiet spell cannot begin; it counts from when the last one ended.
  const bool quiet_long_enough = !busy_ && (!last_busy_ || now - *last_busy_ >= length_);
  const bool tell = one_started && quiet_long_enough;
  if (busy_ || any_running || one_started) last_busy_ = now;
  busy_ = any_running;
  return tell;
}

}  // namespace tovek::shell
