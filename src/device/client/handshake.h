// The device's side of the link's authentication handshake, up to the gateway's answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/client/clock.h"
#include "device/client/link_connection.h"
#include "device/client/link_outcome.h"
#include "device/identity/device_key.h"

namespace tovek::device::client {

struct HandshakeInput {
  std::string device_id;
  const DeviceKey* key = nullptr;
  std::string app_version;
  std::string hostname;
  bool paused = false;  // the paused flag when the hello is built
  const std::optional<std::string>* pairing_token = nullptr;
};

struct HandshakeResult {
  bool accepted = false;
  LinkOutcome outcome = LinkOutcome::retry;  // when not accepted
  // For a retry the handshake itself decided (a wait that ran out, a challenge or answer it refused):
  // the diagnostic line that says so. Empty when the connection's close or failure decided.
  std::string why;
};

// Waits for the challenge, answers with the signed hello and waits for ready, each wait bounded by
// `wait_limit`. A first text that is not a valid challenge is answered with close status 4400. Frames
// are taken in the order they came: a close frame decides only once the texts before it were read.
boost::asio::awaitable<HandshakeResult> run_handshake(LinkConnection& connection, std::shared_ptr<Clock> clock,
                                                      SteadyDuration wait_limit, std::function<HandshakeInput()> input);

}  // namespace tovek::device::client
