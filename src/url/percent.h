// Percent-encoding sets and the UTF-8 clean-up the parser relies on.
#pragma once

#include <string>
#include <string_view>

namespace tovek::url {

// Each set contains the one before it plus a few more code points; everything above 0x7E is in all of them.
enum class EncodeSet : unsigned char {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form,
};

bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends byte, percent-encoded ("%XX", upper-case hex) when it is in set.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (maximal subparts, as browsers decode).
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

int hex_value(unsigned char c);  // -1 when not a hex digit

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace tovek::url
