// The checks a "req" message passes before anything runs: id, fields, device binding, signature,
// expiry, lifetime, replay and pause, in that order.
#pragma once

#include <cstdint>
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
// apart ("args" is moved out). `now_ms` is the wall clock in milliseconds since 1970.
RequestCheck check_request(DeviceState& state, std::string_view device_id, core::json::object& message,
                           std::uint64_t now_ms);

}  // namespace tovek::device::protocol
