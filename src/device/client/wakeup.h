// A doorbell for one waiting coroutine: any thread may ring it; the waiter, which runs on one strand,
// sleeps until it is rung or a deadline passes. A ring that comes while nobody waits is kept, so a
// waiter that checks its sources and then waits never misses one.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "device/client/clock.h"

namespace tovek::device::client {

class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  // `executor` must be the waiter's strand.
  static std::shared_ptr<Wakeup> create(boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock);

  // Safe from any thread.
  void ring();

  // Returns when rung (consuming the ring) or when `deadline` passed; nullopt waits for a ring only.
  // Called on the strand by one coroutine at a time.
  boost::asio::awaitable<void> wait(std::optional<SteadyTime> deadline);

 private:
  Wakeup(boost::asio::any_io_executor executor, std::shared_ptr<Clock> clock);

  boost::asio::any_io_executor executor_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Timer> timer_;
  std::atomic<bool> rung_{false};
};

}  // namespace tovek::device::client
