#include "url/percent.h"

#include "core/utf8.h"
#include "url/url.h"

namespace tovek::url {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::form:
      if (c == '!' || c == '\'' || c == '(' || c == ')' || c == '~') return true;
      [[fallthrough]];
    case EncodeSet::component:
      if (c == '$' || c == '%' || c == '&' || c == '+' || c == ',') return true;
      [[fallthrough]];
    case EncodeSet::userinfo:
      if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|') return true;
      [[fallthrough]];
    case EncodeSet::path:
      if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      if (c == '\'') return true;
      [[fallthrough]];
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::c0_control: return false;
  }
  return true;
}

// A table per set keeps the hot loops free of branches on the set.
struct Tables {
  bool bits[8][256];
  Tables() {
    for (int s = 0; s < 8; ++s)
      for (int c = 0; c < 256; ++c) bits[s][c] = in_set(static_cast<unsigned char>(c), static_cast<EncodeSet>(s));
  }
};
const Tables kTables;

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return kTables.bits[static_cast<int>(set)][byte]; }

void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  } else {
    out += static_cast<char>(byte);
  }
}

void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (unsigned char c : bytes) append_encoded(out, c, set);
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_valid_utf8(std::string_view bytes) { return core::utf8::is_valid(bytes); }

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = core::utf8::sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // The bytes that looked like a valid start are replaced together; the byte that broke the
      // sequence starts the next one.
      i += core::utf8::maximal_subpart(bytes, i);
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size()) {
      const int h = hex_value(static_cast<unsigned char>(input[i + 1]));
      const int l = hex_value(static_cast<unsigned char>(input[i + 2]));
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace tovek::url
