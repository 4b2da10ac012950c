// The exact text a request signature covers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tovek::device::protocol {

inline constexpr std::string_view kRequestContextLabel = "tovek-device-req-v1";

// SHA-256 of the canonical form of the args, as 64 lower-case hex digits. Hashing the canonical form
// (not the gateway's own text) keeps the digest independent of key order, white space and escapes.
std::string args_digest_hex(const core::json::value& args);

// Label, device id, request id, op, exp in decimal and the args digest, joined by line feeds with no
// final line feed. "iat" is deliberately absent: only its distance to "exp" is checked.
std::string request_signing_text(std::string_view device_id, std::string_view request_id, std::string_view op,
                                 std::uint64_t exp, const core::json::value& args);

}  // namespace tovek::device::protocol
