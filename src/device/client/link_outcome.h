// How one connection attempt of the gateway link ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovek::device::client {

enum class LinkOutcome { stop, retry, unauthorized, feature_off, replaced, revoked };

std::string_view outcome_name(LinkOutcome outcome);

// Close status codes the gateway uses to end a connection: 4401, 4403 and 4409 are definitive,
// anything else (or no code) only asks for a retry.
LinkOutcome outcome_of_close(std::optional<std::uint16_t> code);

}  // namespace tovek::device::client
