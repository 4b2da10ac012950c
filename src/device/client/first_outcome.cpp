#include "device/client/first_outcome.h"

#include <boost/asio/this_coro.hpp>

namespace tovek::device::client {

std::pair<FirstOutcomeReporter, FirstOutcomeReceiver> FirstOutcomeChannel::create() {
  auto state = std::make_shared<detail::OutcomeState>();
  return {FirstOutcomeReporter(state), FirstOutcomeReceiver(state)};
}

FirstOutcomeReporter::~FirstOutcomeReporter() {
  if (!state_) return;
  std::shared_ptr<Wakeup> listener;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    listener = state_->listener;
  }
  if (listener) listener->ring();
}

void FirstOutcomeReporter::report(std::optional<std::string> code) {
  if (!state_) return;
  std::shared_ptr<Wakeup> listener;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->sent || state_->closed) return;
    state_->sent = true;
    state_->code = std::move(code);
    listener = state_->listener;
  }
  if (listener) listener->ring();
}

bool FirstOutcomeReporter::used() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->sent;
}

boost::asio::awaitable<FirstOutcome> FirstOutcomeReceiver::wait_until(std::shared_ptr<Clock> clock,
                                                                      SteadyTime deadline) {
  auto wakeup = Wakeup::create(co_await boost::asio::this_coro::executor, clock);
  {
    std::lock_guard lock(state_->mutex);
    state_->listener = wakeup;
  }
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->sent) {
        state_->listener.reset();
        if (state_->code) co_return FirstOutcome{FirstOutcome::Kind::refused, *state_->code};
        co_return FirstOutcome{FirstOutcome::Kind::connected, {}};
      }
      if (state_->closed) {
        state_->listener.reset();
        co_return FirstOutcome{FirstOutcome::Kind::closed, {}};
      }
    }
    if (clock->now() >= deadline) {
      std::lock_guard lock(state_->mutex);
      state_->listener.reset();
      co_return FirstOutcome{FirstOutcome::Kind::timed_out, {}};
    }
    co_await wakeup->wait(deadline);
  }
}

}  // namespace tovek::device::client
