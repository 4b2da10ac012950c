#include "device/protocol/signing_text.h"

#include "core/bytes.h"
#include "core/crypto.h"

namespace tovek::device::protocol {

std::string args_digest_hex(const core::json::value& args) {
  return core::sha256_hex(core::as_bytes(core::json::canonical_json(args)));
}

std::string request_signing_text(std::string_view device_id, std::string_view request_id, std::string_view op,
                                 std::uint64_t exp, const core::json::value& args) {
  const std::string digest = args_digest_hex(args);
  const std::string exp_text = std::to_string(exp);
  std::string text;
  text.reserve(kRequestContextLabel.size() + device_id.size() + request_id.size() + op.size() + exp_text.size() +
               digest.size() + 5);
  text.append(kRequestContextLabel).push_back('\n');
  text.append(device_id).push_back('\n');
  text.append(request_id).push_back('\n');
  text.append(op).push_back('\n');
  text.append(exp_text).push_back('\n');
  text.append(digest);
  return text;
}

}  // namespace tovek::device::protocol
