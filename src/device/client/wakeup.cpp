#include "device/client/wakeup.h"

#include <boost/asio/dispatch.hpp>

namespace tovek::device::client {

namespace asio = boost::asio;

std::shared_ptr<Wakeup> Wakeup::create(asio::any_io_executor executor, std::shared_ptr<Clock> clock) {
  return std::shared_ptr<Wakeup>(new Wakeup(std::move(executor), std::move(clock)));
}

Wakeup::Wakeup(asio::any_io_executor executor, std::shared_ptr<Clock> clock)
    : executor_(std::move(executor)), clock_(std::move(clock)), timer_(clock_->make_timer(executor_)) {}

void Wakeup::ring() {
  rung_.store(true, std::memory_order_release);
  // The cancel runs on the strand, so it lands either before the waiter looks at the flag or while it
  // sleeps; both are fine. Rung on the strand itself, it runs at once instead of taking a turn.
  asio::dispatch(executor_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->timer_->cancel();
  });
}

asio::awaitable<void> Wakeup::wait(std::optional<SteadyTime> deadline) {
  if (rung_.exchange(false, std::memory_order_acq_rel)) co_return;
  if (deadline && clock_->now() >= *deadline) co_return;
  timer_->expires_at(deadline.value_or(SteadyTime::max()));
  co_await timer_->wait();
  rung_.store(false, std::memory_order_release);
}

}  // namespace tovek::device::client
