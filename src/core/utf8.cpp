#include "core/utf8.h"

#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tovek::core::utf8 {
namespace {

// Decodes one code point at `pos`; nullopt for a malformed sequence. Advances `pos` past it.
std::optional<char32_t> decode_at(std::string_view text, std::size_t& pos) {
  auto decoded = decode(text, pos);
  if (!decoded) return std::nullopt;
  pos += decoded->length;
  return decoded->value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the well-formed multi-byte sequence at `i` (its lead byte is 0x80 or above), or 0; the
// ranges of the Unicode standard's table of well-formed byte sequences.
std::size_t multibyte_length(const unsigned char* s, std::size_t i, std::size_t n) {
  const unsigned char lead = s[i];
  const auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; };
  if (lead >= 0xC2 && lead <= 0xDF) return i + 1 < n && in(s[i + 1], 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (i + 2 >= n) return 0;
    const unsigned char lo = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = lead == 0xED ? 0x9F : 0xBF;
    return in(s[i + 1], lo, hi) && in(s[i + 2], 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (i + 3 >= n) return 0;
    const unsigned char lo = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = lead == 0xF4 ? 0x8F : 0xBF;
    return in(s[i + 1], lo, hi) && in(s[i + 2], 0x80, 0xBF) && in(s[i + 3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

std::uint64_t load_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;

// True when some byte of the word is zero.
bool has_zero_byte(std::uint64_t w) { return ((w - kLowBits) & ~w & kHighBits) != 0; }

#if defined(__SSE2__)
// Blocks of ASCII and two-byte sequences only (the letters of Latin, Greek, Cyrillic, Armenian, Hebrew
// and Arabic script), 16 bytes per step: such a block is valid when its continuation bytes are exactly
// the bytes that follow a lead byte C2..DF. `carry` is set when the block's last byte is a lead whose
// continuation starts the next block. Stops at the first block holding any other kind of byte.
template <bool kRefuseNul>
bool two_byte_blocks(const unsigned char* s, std::size_t n, std::size_t& i, bool& carry) {
  const __m128i continuation_below = _mm_set1_epi8(static_cast<char>(0xC0));  // 80..BF as signed: below C0
  const __m128i lead_above = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i lead_below = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const int high = _mm_movemask_epi8(b);
    const int continuation = _mm_movemask_epi8(_mm_cmplt_epi8(b, continuation_below));
    const int lead = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(b, lead_above), _mm_cmplt_epi8(b, lead_below)));
    if ((continuation | lead) != high) break;
    if ((((lead << 1) | (carry ? 1 : 0)) & 0xFFFF) != continuation) return false;
    if (kRefuseNul && _mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)) != 0) return false;
    carry = (lead & 0x8000) != 0;
  }
  return true;
}
#endif

// Text is mostly ASCII: whole blocks of it are checked at once (64, 32, then 8 bytes per step), text in
// the alphabetic scripts of two-byte letters 16 bytes at a time, and everything else sequence by
// sequence for a stretch before the block steps are tried again.
template <bool kRefuseNul>
bool validate(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    // 64 bytes per step: one test of the high bits, one of the smallest byte.
    for (; i + 64 <= n; i += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(s + i);
      const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1);
      const __m128i c = _mm_loadu_si128(p + 2), d = _mm_loadu_si128(p + 3);
      if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
      if (kRefuseNul) {
        const __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0) return false;
      }
    }
    bool carry = false;
    if (!two_byte_blocks<kRefuseNul>(s, n, i, carry)) return false;
    // A lead that ended the last block is checked again below, with its continuation.
    if (carry) --i;
#endif
    for (; i + 32 <= n; i += 32) {
      const std::uint64_t a = load_word(s + i), b = load_word(s + i + 8);
      const std::uint64_t c = load_word(s + i + 16), d = load_word(s + i + 24);
      if (((a | b | c | d) & kHighBits) != 0) break;
      if (kRefuseNul && (has_zero_byte(a) || has_zero_byte(b) || has_zero_byte(c) || has_zero_byte(d))) {
        return false;
      }
    }
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t w = load_word(s + i);
      if ((w & kHighBits) != 0) break;
      if (kRefuseNul && has_zero_byte(w)) return false;
    }
    // Sequence by sequence for a stretch (CJK text, emoji, the end of the text), then the block steps again.
    const std::size_t stretch_end = i + 16;
    while (i < n && i < stretch_end) {
      const unsigned char c = s[i];
      if (c < 0x80) {
        if (kRefuseNul && c == 0) return false;
        ++i;
        continue;
      }
      const std::size_t length = multibyte_length(s, i, n);
      if (length == 0) return false;
      i += length;
    }
  }
  return true;
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  if (s[pos] < 0x80) return 1;
  return multibyte_length(s, pos, text.size());
}

std::optional<CodePoint> decode(std::string_view text, std::size_t pos) {
  const std::size_t length = sequence_length(text, pos);
  if (length == 0) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  if (length == 1) return CodePoint{byte(0), 1};
  char32_t cp = byte(0) & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return CodePoint{cp, length};
}

std::size_t maximal_subpart(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(pos);
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k < need && pos + k < text.size(); ++k) {
    const unsigned char d = byte(pos + k);
    if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80) break;
  }
  return k;
}

void append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid(std::string_view text) { return validate<false>(text); }

bool is_valid_without_nul(std::string_view text) { return validate<true>(text); }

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

bool has_word(std::string_view text, std::string_view word) {
  std::size_t word_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    auto cp = decode_at(text, pos);
    if (!cp) {
      pos = here + 1;
      continue;
    }
    if (is_white_space(*cp)) {
      if (text.substr(word_start, here - word_start) == word) return true;
      word_start = pos;
    }
  }
  return text.substr(word_start) == word;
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
