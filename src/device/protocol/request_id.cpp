#include "device/protocol/request_id.h"

#include <cstdint>

namespace tovek::device::protocol {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is malformed (overlong forms,
// surrogates and values above U+10FFFF included).
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

}  // namespace

bool is_valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxRequestIdBytes) return false;
  std::size_t pos = 0;
  while (pos < id.size()) {
    char32_t c = 0;
    const std::size_t length = decode_utf8(id, pos, c);
    if (length == 0) return false;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    pos += length;
  }
  return true;
}

}  // namespace tovek::device::protocol
