/*
 * Converts between Unicode code points and Punycode, and between UTF-8 and code points. Encoder
 * and decoder step through the same sequence of code point, position and bias, so both must use
 * adapt() and threshold() identically or one could no longer read the other's output. The running
 * products are checked by division before they are computed, because uint32_t would wrap silently.
 */
#include "url/punycode.h"

#include <cstdint>
#include <limits>

#include "core/utf8.h"

namespace tovek::url {

namespace {

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;
constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();

// Derives the next bias from the delta just coded, damping the first one much harder. For delta
// 745, 6 points and first set: 745 / 700 = 1, 1 + 1 / 6 = 1, and 36 * 1 / 39 gives bias 0.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// The subtraction is reached only when k > bias, so it cannot wrap. With bias 90, k = 108 gives
// 18.
uint32_t threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

std::optional<std::string> punycode_encode(const std::vector<char32_t>& input) {
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  // b stays fixed while h counts the points handled so far, so h == b marks the first delta for
  // adapt().
  const uint32_t b = static_cast<uint32_t>(out.size());
  uint32_t h = b;
  if (b > 0) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (h < input.size()) {
    uint32_t m = kMax;
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    if ((m - n) > (kMax - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      // An increment that lands on 0 has wrapped.
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        // For "bücher", delta is 124 * 6 + 1 = 745, written as digits 10, 21, 0, which gives
        // "bcher-kva".
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          const uint32_t t = threshold(k, bias);
          if (q < t) break;
          out += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::vector<char32_t>> punycode_decode(std::string_view input) {
  std::vector<char32_t> out;
  size_t start = 0;
  // The last '-' is the separator, since the literal part may itself contain '-'.
  if (const size_t dash = input.rfind('-'); dash != std::string_view::npos) {
    for (size_t i = 0; i < dash; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      out.push_back(c);
    }
    start = dash + 1;
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  size_t in = start;
  while (in < input.size()) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const int digit = decode_digit(static_cast<unsigned char>(input[in++]));
      if (digit < 0) return std::nullopt;
      const auto d = static_cast<uint32_t>(digit);
      if (d > (kMax - i) / w) return std::nullopt;
      i += d * w;
      const uint32_t t = threshold(k, bias);
      if (d < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, count, old_i == 0);
    // i counts over all insert positions: the quotient advances n and the remainder is the
    // position. 745 with 6 slots adds 124 to n and inserts at index 1.
    if (i / count > kMax - n) return std::nullopt;
    n += i / count;
    i %= count;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::vector<char32_t> utf8_to_code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t cp = b0;
    size_t len = 1;
    if (b0 >= 0xF0) {
      cp = b0 & 0x07;
      len = 4;
    } else if (b0 >= 0xE0) {
      cp = b0 & 0x0F;
      len = 3;
    } else if (b0 >= 0xC0) {
      cp = b0 & 0x1F;
      len = 2;
    }
    for (size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string code_points_to_utf8(const std::vector<char32_t>& points) {
  std::string out;
  for (char32_t c : points) core::utf8::append(c, out);
  return out;
}

}  // namespace tovek::url
