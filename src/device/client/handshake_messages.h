// The texts of the link's authentication handshake: the gateway's challenge and ready, the device's
// hello, and the text the device key signs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovek::device::client {

inline constexpr std::string_view kAuthContextLabel = "tovek-device-auth-v1";
inline constexpr std::size_t kMaxNonceBytes = 128;

// The nonce of a valid challenge: a JSON object with "t" "challenge", "v" the integer 1 and a nonce
// of 1 to 128 bytes without control characters. Nullopt for anything else.
std::optional<std::string> parse_challenge(std::string_view text);

// True for 1 to 128 bytes with no character below U+0020 and none from U+007F to U+009F.
bool is_valid_nonce(std::string_view nonce);

// The label, the device id and the nonce joined by line feeds, with none at the end.
std::string auth_signing_text(std::string_view device_id, std::string_view nonce);

struct HelloFields {
  std::string device_id;
  std::string nonce;
  std::string signature;  // base64url, 86 characters
  std::string app_version;
  std::string os;
  std::string hostname;
  bool paused = false;
  std::optional<std::string> pairing_token;
};

// Compact JSON, members in ascending key order; "pairingToken" only when one is held.
std::string hello_text(const HelloFields& fields);

// A JSON object whose "t" is the string "ready".
bool is_ready(std::string_view text);

// The operating system named in the hello and in "device_info".
std::string_view platform_os_name();
std::string_view platform_arch_name();

}  // namespace tovek::device::client
