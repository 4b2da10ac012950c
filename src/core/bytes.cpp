/*
 * Hands wiping to OpenSSL and spells each byte as two hex digits, high half first, so 0x0a becomes
 * "0a".
 */
#include "core/bytes.h"

#include <openssl/crypto.h>

namespace tovek::core {

void secure_zero(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

std::string hex_lower(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace tovek::core
