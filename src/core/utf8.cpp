#include "core/utf8.h"

#include <cstdint>
#include <optional>

namespace tovek::core::utf8 {
namespace {

// Decodes one code point at `pos`; nullopt for a malformed sequence. Advances `pos` past it.
std::optional<char32_t> decode_at(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += length;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!decode_at(text, pos)) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: decode forward until a non-space.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    auto cp = decode_at(text, next);
    if (!cp || !is_white_space(*cp)) break;
    start = next;
  }
  // Trailing: walk code points from `start`, remembering the end of the last non-space one.
  std::size_t end = start;
  std::size_t pos = start;
  while (pos < text.size()) {
    auto cp = decode_at(text, pos);
    if (!cp) {
      end = text.size();
      break;
    }
    if (!is_white_space(*cp)) end = pos;
  }
  return text.substr(start, end - start);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    if (!decode_at(text, pos)) {
      ++pos;  // a stray byte counts as one
    }
  }
  return text.substr(0, pos);
}

}  // namespace tovek::core::utf8
