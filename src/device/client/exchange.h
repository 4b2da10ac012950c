// The message exchange on an accepted connection: frames from the gateway, responses of request tasks,
// pause values and the stop signal, and the keepalive, each handled on the link's strand as it comes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/client/control_queue.h"
#include "device/client/exchange_protocol.h"
#include "device/client/link_connection.h"
#include "device/client/link_outcome.h"

namespace tovek::device::client {

struct ExchangeInput {
  std::shared_ptr<LinkConnection> connection;
  std::shared_ptr<Clock> clock;
  ControlReceiver* control = nullptr;
  // The session of this connection; the exchange drops it when it ends.
  std::unique_ptr<ExchangeProtocol> protocol;
  // The connection's response queue; its producing side went to `protocol`.
  std::shared_ptr<protocol::OutboundQueue> outbound;
};

// Frames written and waiting to be written beyond which the exchange takes no more frames: a gateway
// that stops reading holds the device's reading too, instead of piling up answers.
inline constexpr std::size_t kMaxPendingWrites = 2;

// The paused-state notice {"paused":b,"t":"state"}.
std::string paused_notice(bool paused);

// Runs until the first ending event and returns its outcome. By then every running request of this
// connection has been cancelled, responses finished later are discarded and, for Stop and Revoked, the
// closing frame is on its way. Ending the connection itself (LinkConnection::finish) is the caller's.
boost::asio::awaitable<LinkOutcome> run_exchange(ExchangeInput input);

}  // namespace tovek::device::client
