// The checks a "req" message passes before anything runs: id, fields, device binding, signature,
// expiry, lifetime, replay and pause, in that order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"
#include "device/device_state.h"
#include "device/ops/response_code.h"
#include "device/protocol/op_kind.h"

namespace tovek::device::protocol {

// Longest accepted distance between "iat" and "exp".
inline constexpr std::uint64_t kMaxRequestLifetimeMs = 120000;

// The id is unusable: nothing is answered or logged.
struct DroppedRequest {};

struct RefusedRequest {
  std::string id;
  ops::ResponseCode code;
  std::string_view message;  // the detail, a fixed text
  // Set once the signature held: the request is the gateway's own, and `args` is what it asked.
  bool signature_checked = false;
  core::json::value args;
};

struct AcceptedRequest {
  std::string id;
  OpKind op;
  core::json::value args;
};

using RequestCheck = std::variant<DroppedRequest, RefusedRequest, AcceptedRequest>;

// Runs every check on one parsed "req" object against `state` (signer keys, replay cache, paused flag)
// and the record's device id. Holds the replay cache's lock for the whole run, so that two links cannot
// both accept one id; ids are recorded from the pause check on, whatever follows. `message` is taken
// apart ("args" is moved out). `wall_clock` gives milliseconds since 1970; it is read once the lock is
// held, so that time spent waiting for another link's checks does not count in the request's favour.
RequestCheck check_request(DeviceState& state, std::string_view device_id, core::json::object& message,
                           const std::function<std::uint64_t()>& wall_clock);

}  // namespace tovek::device::protocol
