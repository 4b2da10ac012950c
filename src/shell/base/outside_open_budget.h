// How often pages may send the user elsewhere (the system browser, the mail handler, the browser
// sign-in): at most one outside open per press of a key or button in the window, and a few a minute
// for opens that no press started. The rest are dropped and told in one line per burst.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/rate_window.h"

namespace tovek::shell {

inline constexpr std::size_t kOpensWithoutGesturePerMinute = 5;

class OutsideOpenBudget {
 public:
  OutsideOpenBudget() : without_gesture_(kOpensWithoutGesturePerMinute, std::chrono::minutes(1)) {}

  // A press of a key or a mouse button reached the window.
  void note_user_input() { ++input_serial_; }
  // How many presses have reached the window: the latest one's number.
  std::uint64_t input_serial() const { return input_serial_; }

  // Whether an open may go ahead. `user_gesture` is the engine's word that the page acts on the user's
  // input; with it the open spends the latest press, once. Without it, or with the press already spent,
  // the open is one of the few a minute, unless `gesture_required`.
  bool admit(bool user_gesture, bool gesture_required, core::RateWindow::Clock::time_point now) {
    if (user_gesture && input_serial_ != spent_serial_) {
      spent_serial_ = input_serial_;
      return true;
    }
    if (gesture_required) {
      without_gesture_.refuse();
      return false;
    }
    return without_gesture_.admit(now);
  }

  // Whether a press has come since the last open that spent one.
  bool has_fresh_press() const { return input_serial_ != spent_serial_; }

  // Counts an open dropped for another reason (the opener's queue was full).
  void refuse() { without_gesture_.refuse(); }
  std::size_t take_refused() { return without_gesture_.take_refused(); }

 private:
  std::uint64_t input_serial_ = 0;
  std::uint64_t spent_serial_ = 0;
  core::RateWindow without_gesture_;
};

// The window's budget. UI thread only.
OutsideOpenBudget& outside_open_budget();

// Asks the window's budget; a refusal is counted and told in one line once the burst has been quiet
// for a second ("dropped <n> outside opens ..."). UI thread.
bool admit_outside_open(bool user_gesture, bool gesture_required = false);

}  // namespace tovek::shell
