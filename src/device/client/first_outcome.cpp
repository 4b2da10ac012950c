#include "device/client/first_outcome.h"

#include <boost/asio/this_coro.hpp>

namespace tovek::device::client {

std::string_view to_text(PairingRefusal refusal) {
  switch (refusal) {
    case PairingRefusal::tls_failed: return "tls_failed";
    case PairingRefusal::not_paired: return "not_paired";
    case PairingRefusal::unauthorized: return "unauthorized";
    case PairingRefusal::feature_off: return "feature_off";
    case PairingRefusal::replaced: return "replaced";
  }
  return "not_paired";
}

std::pair<FirstOutcomeReporter, FirstOutcomeReceiver> FirstOutcomeChannel::create() {
  auto state = std::make_shared<detail::OutcomeState>();
  return {FirstOutcomeReporter(state), FirstOutcomeReceiver(state)};
}

FirstOutcomeReporter::~FirstOutcomeReporter() {
  if (state_) state_->close();
}

void FirstOutcomeReporter::report(std::optional<PairingRefusal> refusal) {
  if (!state_) return;
  state_->send([&](detail::OutcomeContents& c) {
    if (c.sent) return false;
    c.sent = true;
    c.refusal = refusal;
    return true;
  });
}

bool FirstOutcomeReporter::used() const {
  if (!state_) return true;
  return state_->read([](const detail::OutcomeContents& c, bool) { return c.sent; });
}

boost::asio::awaitable<FirstOutcome> FirstOutcomeReceiver::wait_until(std::shared_ptr<Clock> clock,
                                                                      SteadyTime deadline) {
  auto wakeup = Wakeup::create(co_await boost::asio::this_coro::executor, clock);
  state_->listen(wakeup);
  for (;;) {
    std::optional<FirstOutcome> outcome =
        state_->read([](const detail::OutcomeContents& c, bool closed) -> std::optional<FirstOutcome> {
          if (c.sent) {
            if (c.refusal) return FirstOutcome{FirstOutcome::Kind::refused, *c.refusal};
            return FirstOutcome{FirstOutcome::Kind::connected};
          }
          if (closed) return FirstOutcome{FirstOutcome::Kind::closed};
          return std::nullopt;
        });
    if (!outcome && clock->now() >= deadline) outcome = FirstOutcome{FirstOutcome::Kind::timed_out};
    if (outcome) {
      state_->listen(nullptr);
      co_return std::move(*outcome);
    }
    co_await wakeup->wait(deadline);
  }
}

}  // namespace tovek::device::client
