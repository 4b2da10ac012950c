// The entry point for every text message the gateway sends on an authenticated connection.
#pragma once

#include <string>
#include <string_view>

#include "device/device_state.h"
#include "device/protocol/in_flight_registry.h"
#include "device/protocol/outbound_queue.h"
#include "device/protocol/request_task.h"

namespace tovek::device::protocol {

// What the exchange does with a message right away.
struct MessageVerdict {
  enum class Kind {
    ignore,   // send nothing now (also when a request task was started: its response comes later)
    reply,    // send `text` at once as one text message
    revoked,  // the gateway ended this device's pairing
  };
  Kind kind = Kind::ignore;
  std::string text;

  static MessageVerdict ignore() { return {}; }
  static MessageVerdict reply(std::string text) { return {Kind::reply, std::move(text)}; }
  static MessageVerdict revoked() { return {Kind::revoked, {}}; }
};

// "req": runs the checks and either refuses (answer plus the "refused" log line), drops a request whose
// id cannot be answered, or dispatches it (a "busy" answer comes back as a reply without a log line).
// "cancel": fires the named request's cancel signal, never answers. "revoke": Revoked. Anything else,
// including text that is not one JSON object with a text "t", is ignored.
// `device_id` is the record's device id as the exchange took it at its start.
MessageVerdict handle_gateway_message(DeviceState& state, std::string_view device_id, std::string_view text,
                                      InFlightRegistry& registry, const OutboundSender& queue,
                                      const RequestRuntime& runtime);

}  // namespace tovek::device::protocol
