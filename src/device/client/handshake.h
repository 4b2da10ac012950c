// The device's side of the link's authentication handshake, up to the gateway's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "device/client/clock.h"
#include "device/client/connection.h"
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
};

// Waits for the challenge, answers with the signed hello and waits for ready, each wait bounded by
// `wait_limit`. A first text that is not a valid challenge is answered with close status 4400.
boost::asio::awaitable<HandshakeResult> run_handshake(GatewayStream& stream, Clock& clock,
                                                      SteadyDuration wait_limit,
                                                      std::function<HandshakeInput()> input);

// One frame that matters to the handshake: a text, or the end of the connection with the close
// status code it carried, if any. Binary frames are skipped; pings and pongs never surface.
struct HandshakeFrame {
  bool closed = false;
  std::optional<std::uint16_t> close_code;
  std::string text;
};
boost::asio::awaitable<HandshakeFrame> read_text_or_close(GatewayStream& stream);

}  // namespace tovek::device::client
