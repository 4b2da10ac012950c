#include "device/client/handshake_messages.h"

#include "core/json.h"

namespace tovek::device::client {

namespace json = core::json;

bool is_valid_nonce(std::string_view nonce) {
  if (nonce.empty() || nonce.size() > kMaxNonceBytes) return false;
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    const auto byte = static_cast<unsigned char>(nonce[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < nonce.size()) {
      const auto next = static_cast<unsigned char>(nonce[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::optional<std::string> parse_challenge(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = parsed->as_object();
  const auto* type = json::find_string(object, "t");
  if (type == nullptr || *type != "challenge") return std::nullopt;
  const auto* version = json::find(object, "v");
  if (version == nullptr) return std::nullopt;
  const bool version_one =
      (version->is_int64() && version->as_int64() == 1) || (version->is_uint64() && version->as_uint64() == 1);
  if (!version_one) return std::nullopt;
  const auto* nonce = json::find_string(object, "nonce");
  if (nonce == nullptr || !is_valid_nonce(std::string_view(nonce->data(), nonce->size()))) return std::nullopt;
  return std::string(nonce->data(), nonce->size());
}

std::string auth_signing_text(std::string_view device_id, std::string_view nonce) {
  std::string text;
  text.reserve(kAuthContextLabel.size() + device_id.size() + nonce.size() + 2);
  text.append(kAuthContextLabel).append("\n").append(device_id).append("\n").append(nonce);
  return text;
}

std::string hello_text(const HelloFields& fields) {
  json::object hello;
  hello["t"] = "hello";
  hello["v"] = 1;
  hello["deviceId"] = fields.device_id;
  hello["nonce"] = fields.nonce;
  hello["sig"] = fields.signature;
  hello["appVersion"] = fields.app_version;
  hello["os"] = fields.os;
  hello["hostname"] = fields.hostname;
  hello["caps"] = json::array{"shell", "fs_read", "fs_write"};
  hello["paused"] = fields.paused;
  if (fields.pairing_token) hello["pairingToken"] = *fields.pairing_token;
  return json::canonical_json(hello);
}

bool is_ready(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return false;
  const auto* type = json::find_string(parsed->as_object(), "t");
  return type != nullptr && *type == "ready";
}

std::string_view platform_os_name() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

std::string_view platform_arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace tovek::device::client
