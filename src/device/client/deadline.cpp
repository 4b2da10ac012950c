#include "device/client/deadline.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace tovek::device::client {

namespace asio = boost::asio;

Deadline::Deadline(std::shared_ptr<Clock> clock, asio::any_io_executor strand, std::function<void()> on_pass)
    : clock_(std::move(clock)), timer_(clock_->make_timer(std::move(strand))), on_pass_(std::move(on_pass)) {}

std::shared_ptr<Deadline> Deadline::start(asio::any_io_executor strand, std::shared_ptr<Clock> clock,
                                          std::function<void()> on_pass) {
  auto deadline = std::shared_ptr<Deadline>(new Deadline(std::move(clock), strand, std::move(on_pass)));
  asio::co_spawn(strand, watch(deadline), asio::detached);
  return deadline;
}

void Deadline::set(SteadyTime when) {
  when_ = when;
  // Only an earlier deadline needs the timer now; a later one is picked up when it wakes.
  if (!armed_ || when < *armed_) timer_->cancel();
}

void Deadline::stop() {
  stopped_ = true;
  when_.reset();
  on_pass_ = nullptr;
  timer_->cancel();
}

asio::awaitable<void> Deadline::watch(std::shared_ptr<Deadline> self) {
  while (!self->stopped_) {
    self->armed_ = self->when_;
    self->timer_->expires_at(self->when_.value_or(SteadyTime::max()));
    co_await self->timer_->wait();
    self->armed_.reset();
    if (self->stopped_) break;
    if (self->when_ && self->clock_->now() >= *self->when_) {
      self->when_.reset();
      if (self->on_pass_) self->on_pass_();
    }
  }
}

}  // namespace tovek::device::client
