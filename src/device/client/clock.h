// Time as the gateway link sees it. Every wait of the link goes through a Clock so that tests can run
// the real delays (20 s, 70 s, 900 s) on a clock they move by hand.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tovek::device::client {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyDuration = std::chrono::steady_clock::duration;

// A one-shot deadline bound to one executor. `wait`, `expires_at` and `cancel` are called on that
// executor only (the link's strand); a timer is never shared between threads.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void expires_at(SteadyTime deadline) = 0;
  // True when the deadline passed, false when the wait was cancelled.
  virtual boost::asio::awaitable<bool> wait() = 0;
  // Ends a pending wait early (it then gives false). Without a pending wait it does nothing.
  virtual void cancel() = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  virtual std::unique_ptr<Timer> make_timer(boost::asio::any_io_executor executor) = 0;
};

// The monotonic system clock.
std::shared_ptr<Clock> system_clock();

// Waits until `deadline` on `clock`. True when it passed, false when cancelled.
boost::asio::awaitable<bool> sleep_until(Clock& clock, SteadyTime deadline);

}  // namespace tovek::device::client
