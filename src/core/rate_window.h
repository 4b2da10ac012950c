// At most N events in any window of a given length, and a tally of the ones turned away so that a burst
// is told in one line instead of one line per event. Not thread-safe: one owner, one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace tovek::core {

class RateWindow {
 public:
  using Clock = std::chrono::steady_clock;

  RateWindow(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // Whether an event at `now` fits; a refused one is counted.
  bool admit(Clock::time_point now) {
    while (!admitted_.empty() && now - admitted_.front() >= window_) admitted_.pop_front();
    if (admitted_.size() >= limit_) {
      ++refused_;
      return false;
    }
    admitted_.push_back(now);
    return true;
  }

  // Counts one event turned away for a reason of the caller's own.
  void refuse() { ++refused_; }

  // The events turned away since the last call.
  std::size_t take_refused() {
    const std::size_t n = refused_;
    refused_ = 0;
    return n;
  }

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> admitted_;
  std::size_t refused_ = 0;
};

}  // namespace tovek::core
