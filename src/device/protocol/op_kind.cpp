#include "device/protocol/op_kind.h"

namespace tovek::device::protocol {

std::string_view op_text(OpKind kind) {
  switch (kind) {
    case OpKind::exec: return "exec";
    case OpKind::read: return "read";
    case OpKind::write: return "write";
  }
  return "exec";
}

std::optional<OpKind> parse_op_kind(std::string_view text) {
  if (text == "exec") return OpKind::exec;
  if (text == "read") return OpKind::read;
  if (text == "write") return OpKind::write;
  return std::nullopt;
}

}  // namespace tovek::device::protocol
