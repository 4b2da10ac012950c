// The message exchange on an accepted connection: frames from the gateway, responses of request tasks,
// pause values and the stop signal, and the keepalive, multiplexed fairly in one loop.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/client/connection.h"
#include "device/client/control_queue.h"
#include "device/client/exchange_protocol.h"
#include "device/client/link_outcome.h"
#include "device/client/timings.h"

namespace tovek::device::client {

struct ExchangeInput {
  GatewayStream* stream = nullptr;
  std::shared_ptr<Clock> clock;
  const LinkTimings* timings = nullptr;
  ControlReceiver* control = nullptr;
  // The session of this connection; the exchange drops it when it ends.
  std::unique_ptr<ExchangeProtocol> protocol;
  // The connection's response queue; its producing side went to `protocol`.
  std::shared_ptr<protocol::OutboundQueue> outbound;
};

// The paused-state notice {"paused":b,"t":"state"}.
std::string paused_notice(bool paused);

// Runs until the first ending event and returns its outcome. When it returns, every running request
// of this connection has been cancelled and later responses are discarded.
boost::asio::awaitable<LinkOutcome> run_exchange(ExchangeInput input);

}  // namespace tovek::device::client
