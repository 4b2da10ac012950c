// base64url (RFC 4648 section 5) without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tovek::core {

std::string base64url_encode(ByteView bytes);

// Strict: only the URL-safe alphabet, no "=", no white space, and the unused low bits of the last
// character must be zero. Anything else gives nullopt.
std::optional<Bytes> base64url_decode(std::string_view text);

// The same, into a buffer that is zeroed when dropped.
std::optional<SecretBytes> base64url_decode_secret(std::string_view text);

}  // namespace tovek::core
