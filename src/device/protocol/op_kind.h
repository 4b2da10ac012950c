// The operations a verified request can ask for.
#pragma once

#include <optional>
#include <string_view>

namespace tovek::device::protocol {

enum class OpKind { exec, read, write };

// "exec", "read", "write": the wire name, also used in the request log.
std::string_view op_text(OpKind kind);
std::optional<OpKind> parse_op_kind(std::string_view text);

}  // namespace tovek::device::protocol
