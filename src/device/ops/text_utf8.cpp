#include "device/ops/text_utf8.h"

#include "core/utf8.h"

#include <clocale>
#include <cwctype>
#include <vector>

#include <locale.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace tovek::device::ops::utf8 {
namespace {

using core::utf8::maximal_subpart;
using core::utf8::sequence_length;

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

#ifdef _WIN32
// Windows' own case tables, in place of a C.UTF-8 locale: the code point as UTF-16, so that letters beyond
// the Basic Multilingual Plane are covered too.
int to_utf16(char32_t cp, wchar_t (&out)[2]) {
  if (cp < 0x10000) {
    out[0] = static_cast<wchar_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<wchar_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

bool is_cased_letter(char32_t cp) {
  wchar_t units[2];
  const int n = to_utf16(cp, units);
  WORD types[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, units, n, types)) return false;
  return (types[0] & (C1_UPPER | C1_LOWER)) != 0;
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  wchar_t units[2];
  const int n = to_utf16(cp, units);
  wchar_t lowered[4] = {};
  const int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, units, n, lowered, 4, nullptr, nullptr, 0);
  if (m == 1 && (lowered[0] < 0xD800 || lowered[0] > 0xDFFF)) return lowered[0];
  if (m == 2 && lowered[0] >= 0xD800 && lowered[0] < 0xDC00 && lowered[1] >= 0xDC00 && lowered[1] <= 0xDFFF) {
    return 0x10000 + ((static_cast<char32_t>(lowered[0]) - 0xD800) << 10) + (lowered[1] - 0xDC00);
  }
  return cp;
}
#else
locale_t c_utf8() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_cased_letter(char32_t cp) {
  locale_t loc = c_utf8();
  if (!loc) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  wint_t w = static_cast<wint_t>(cp);
  return iswupper_l(w, loc) || iswlower_l(w, loc);
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  locale_t loc = c_utf8();
  if (!loc) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}
#endif

}  // namespace

std::size_t incomplete_suffix_start(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    std::size_t i = s.size() - back;
    const auto c = static_cast<unsigned char>(s[i]);
    if (is_cont(c)) continue;
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c >= 0xC2 && c <= 0xF4 && back < need && maximal_subpart(s, i) == back) return i;
    return s.size();
  }
  return s.size();
}

std::string to_text_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_length(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += maximal_subpart(s, i);
    }
  }
  return out;
}

std::optional<std::string> to_lower(std::string_view s) {
  std::vector<char32_t> cps;
  for (std::size_t i = 0; i < s.size();) {
    auto decoded = core::utf8::decode(s, i);
    if (!decoded) return std::nullopt;
    cps.push_back(decoded->value);
    i += decoded->length;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < cps.size(); ++k) {
    char32_t cp = cps[k];
    if (cp == 0x130) {  // capital I with dot above lowers to "i" and a combining dot
      out.push_back('i');
      core::utf8::append(0x307, out);
    } else if (cp == 0x3A3) {  // capital sigma: final form at the end of a word
      bool after_letter = k > 0 && is_cased_letter(cps[k - 1]);
      bool before_letter = k + 1 < cps.size() && is_cased_letter(cps[k + 1]);
      core::utf8::append(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
    } else {
      core::utf8::append(simple_lower(cp), out);
    }
  }
  return out;
}

}  // namespace tovek::device::ops::utf8
