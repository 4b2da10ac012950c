#include "device/client/clock.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tovek::device::client {
namespace {

namespace asio = boost::asio;

class SteadyTimer final : public Timer {
 public:
  explicit SteadyTimer(asio::any_io_executor executor) : timer_(std::move(executor)) {}

  void expires_at(SteadyTime deadline) override { timer_.expires_at(deadline); }

  asio::awaitable<bool> wait() override {
    auto [ec] = co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  void cancel() override { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class SteadyClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Timer> make_timer(asio::any_io_executor executor) override {
    return std::make_unique<SteadyTimer>(std::move(executor));
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

asio::awaitable<bool> sleep_until(Clock& clock, SteadyTime deadline) {
  auto timer = clock.make_timer(co_await asio::this_coro::executor);
  timer->expires_at(deadline);
  co_return co_await timer->wait();
}

}  // namespace tovek::device::client
