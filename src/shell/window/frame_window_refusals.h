// New windows that frames asked for and the shell refused, told in one line per burst rather than one
// line per request: a frame calling window.open in a loop would otherwise fill the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tovek::shell {

// The refusals of one burst, and the line that tells them.
class FrameWindowRefusals {
 public:
  // How many origins the line names; the others are counted.
  static constexpr std::size_t kOriginsNamed = 3;

  void add(const std::string& origin);
  std::size_t count() const { return count_; }

  // "refused <n> new windows that frames asked for: <origin>, <origin> and <k> other origins"
  std::string line() const;

 private:
  std::size_t count_ = 0;
  std::vector<std::string> origins_;  // distinct, in the order first seen
};

// Counts a refused new window of a frame, whose URL has `origin`; the line is written once no refusal
// has come for the quiet period (a second), or a minute into a burst that does not stop. UI thread.
void refuse_frame_window(const std::string& origin);

// Test seam: the quiet period that ends a burst.
void set_frame_window_refusals_quiet_period(std::chrono::milliseconds period);

}  // namespace tovek::shell
