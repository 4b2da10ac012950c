// Domain to ASCII. libidn2 does the mapping, normalisation and validity checks; around it we add what
// browsers do differently from plain IDNA2008 lookups: ASCII names are only lower-cased, hyphens may
// lead, trail or sit in the third and fourth place, symbols and punctuation are allowed, invisible
// format characters are dropped, letters that libidn2's older tables lack are mapped, and labels need not fit DNS
// lengths.
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "url/host.h"
#include "url/percent.h"
#include "url/punycode.h"
#include "url/url.h"

namespace tovek::url {

namespace {

// No name that long resolves; the limit bounds the work spent on one host.
constexpr size_t kMaxUnicodeDomainBytes = 4096;
// libidn2 refuses labels that do not fit DNS; longer ones are fed to it in pieces of about this many
// code points, small enough that any piece fits.
constexpr size_t kSegmentCodePoints = 12;

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c == '%' || c < 0x20 || c == 0x7F;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_ace(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool has_ace_label(std::string_view domain) {
  for (size_t start = 0; start <= domain.size();) {
    size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    if (starts_with_ace(domain.substr(start, dot - start))) return true;
    start = dot + 1;
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  return out;
}

struct Lookup {
  int rc = IDN2_OK;
  std::string text;
};

Lookup idn2_lookup(const std::string& utf8) {
  uint8_t* out = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<uint8_t, void (*)(void*)> owned(out, idn2_free);
  if (rc != IDN2_OK) return {rc, {}};
  return {rc, reinterpret_cast<const char*>(out)};
}

// libidn2's answer back to code points (its ASCII output may hold "xn--" labels).
std::optional<std::vector<char32_t>> to_code_points(std::string_view ascii) {
  std::vector<char32_t> out;
  size_t start = 0;
  while (start <= ascii.size()) {
    size_t dot = ascii.find('.', start);
    if (dot == std::string_view::npos) dot = ascii.size();
    const std::string_view label = ascii.substr(start, dot - start);
    if (starts_with_ace(label)) {
      auto decoded = punycode_decode(label.substr(4));
      if (!decoded) return std::nullopt;
      out.insert(out.end(), decoded->begin(), decoded->end());
    } else {
      for (unsigned char c : label) out.push_back(ascii_lower(c));
    }
    if (dot < ascii.size()) out.push_back('.');
    start = dot + 1;
  }
  return out;
}

struct Range {
  char32_t lo, hi;
};
constexpr Range kSymbols[] = {
#include "url/symbol_ranges.inc"
};

bool is_symbol(char32_t c) {
  size_t lo = 0, hi = std::size(kSymbols);
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (c < kSymbols[mid].lo) {
      hi = mid;
    } else if (c > kSymbols[mid].hi) {
      lo = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// Invisible format characters that browsers drop from host names.
bool is_ignored(char32_t c) {
  return c == 0x00AD || c == 0x034F || (c >= 0x180B && c <= 0x180F) || c == 0x200B || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x206A && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0xE0100 && c <= 0xE01EF);
}

struct LetterMapping {
  char32_t letter;
  const char* mapped;  // UTF-8
};
constexpr LetterMapping kLetterMappings[] = {
#include "url/letter_mappings.inc"
};

// Maps the letters whose mapping libidn2 lacks (see gen_letter_mappings.py), and CAPITAL SHARP S to
// SHARP S, which libidn2 still turns into "ss".
std::vector<char32_t> premap(const std::vector<char32_t>& points) {
  std::vector<char32_t> out;
  out.reserve(points.size());
  for (char32_t c : points) {
    if (c == 0x1E9E) {
      out.push_back(0xDF);
      continue;
    }
    const auto* end = std::end(kLetterMappings);
    const auto* it = std::lower_bound(std::begin(kLetterMappings), end, c,
                                      [](const LetterMapping& m, char32_t v) { return m.letter < v; });
    if (it != end && it->letter == c && idn2_lookup(code_points_to_utf8({c})).rc == IDN2_DISALLOWED) {
      for (char32_t m : utf8_to_code_points(it->mapped)) out.push_back(m);
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// A symbol that libidn2 keeps as it is and then refuses (IDNA2008 has no place for it).
bool is_refused_symbol(char32_t c) {
  if (!is_symbol(c)) return false;
  return idn2_lookup(code_points_to_utf8({c})).rc == IDN2_DISALLOWED;
}

// Code points between which a label can be cut without changing its mapping or normalisation: each is a
// starter that composes with no following starter of this set.
bool is_cut_safe(char32_t c) {
  return (c < 0x80 && is_ascii_alnum(static_cast<unsigned char>(c))) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
         (c >= 0xAC00 && c <= 0xD7A3);
}

// Right-to-left scripts: a label holding one is checked as a whole, never in pieces.
bool is_rtl_block(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// One label that libidn2 refused for its hyphens, symbols or length. Hyphens and refused symbols are
// swapped for digits that pass every check and take part in no normalisation (EXTENDED ARABIC-INDIC
// DIGITs absent from the label) and put back afterwards; long labels are cut between ASCII letters or
// digits, ideographs, kana or Hangul syllables, where no mapping or composition reaches across.
std::optional<std::string> label_with_workarounds(std::string_view label) {
  std::vector<char32_t> points;
  if (is_ascii(label) && starts_with_ace(label)) {
    auto decoded = punycode_decode(label.substr(4));
    if (!decoded || decoded->empty()) return std::nullopt;
    points = std::move(*decoded);
  } else {
    points = utf8_to_code_points(label);
  }
  bool rtl = false;  // decided before the placeholders, which come from such a block
  for (char32_t c : points) rtl = rtl || is_rtl_block(c);
  // placeholders[k] stands for originals[k].
  std::vector<char32_t> placeholders, originals;
  char32_t next_free = 0x06F0;
  auto placeholder_for = [&](char32_t original) -> char32_t {
    for (size_t k = 0; k < originals.size(); ++k)
      if (originals[k] == original) return placeholders[k];
    while (next_free <= 0x06F9) {
      const char32_t candidate = next_free++;
      bool used = false;
      for (char32_t c : points) used = used || c == candidate;
      if (used) continue;
      placeholders.push_back(candidate);
      originals.push_back(original);
      return candidate;
    }
    return 0;
  };
  for (char32_t& c : points) {
    if (c == '-' || is_refused_symbol(c)) {
      const char32_t p = placeholder_for(c);
      if (p == 0) return std::nullopt;
      c = p;
    }
  }

  // Placeholders are digits that map to themselves and compose with nothing, so a cut may fall beside
  // them too: a long label of hyphens or symbols between the letters still splits.
  auto cut_safe = [&](char32_t c) {
    return is_cut_safe(c) || std::find(placeholders.begin(), placeholders.end(), c) != placeholders.end();
  };
  std::vector<char32_t> mapped;
  size_t begin = 0;
  while (begin < points.size()) {
    size_t end = begin + 1;
    while (end < points.size() &&
           (rtl || end - begin < kSegmentCodePoints || !cut_safe(points[end - 1]) || !cut_safe(points[end])))
      ++end;
    std::vector<char32_t> segment(points.begin() + static_cast<std::ptrdiff_t>(begin),
                                  points.begin() + static_cast<std::ptrdiff_t>(end));
    Lookup lookup = idn2_lookup(code_points_to_utf8(segment));
    if (lookup.rc != IDN2_OK) return std::nullopt;
    auto back = to_code_points(lookup.text);
    if (!back) return std::nullopt;
    mapped.insert(mapped.end(), back->begin(), back->end());
    begin = end;
  }
  for (char32_t& c : mapped)
    for (size_t k = 0; k < placeholders.size(); ++k)
      if (c == placeholders[k]) c = originals[k];

  // Mapping may have produced dots: encode each resulting label on its own.
  std::string out;
  std::vector<char32_t> part;
  auto flush = [&]() -> bool {
    bool ascii = true;
    for (char32_t c : part) ascii = ascii && c < 0x80;
    if (ascii) {
      for (char32_t c : part) out += static_cast<char>(c);
    } else {
      auto encoded = punycode_encode(part);
      if (!encoded) return false;
      out += "xn--" + *encoded;
    }
    part.clear();
    return true;
  };
  for (char32_t c : mapped) {
    if (c == '.') {
      if (!flush()) return std::nullopt;
      out += '.';
    } else {
      part.push_back(c);
    }
  }
  if (!flush()) return std::nullopt;
  if (is_ascii(label) && starts_with_ace(label) && out != lower(label)) return std::nullopt;
  return out;
}

// Splits on the dots that IDNA maps to '.': full stop, ideographic, fullwidth and halfwidth forms.
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  size_t start = 0, i = 0;
  while (i < domain.size()) {
    size_t width = 0;
    if (domain[i] == '.') {
      width = 1;
    } else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E" ||
               domain.substr(i, 3) == "\xEF\xBD\xA1") {
      width = 3;
    }
    if (width != 0) {
      labels.push_back(domain.substr(start, i - start));
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  labels.push_back(domain.substr(start));
  return labels;
}

std::optional<std::string> unicode_domain_to_ascii(std::string_view raw) {
  if (raw.size() > kMaxUnicodeDomainBytes) return std::nullopt;
  if (raw.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<char32_t> points = utf8_to_code_points(raw);
  std::erase_if(points, is_ignored);
  points = premap(points);
  const std::string domain = code_points_to_utf8(points);
  // Only text that was ASCII from the start skips the checks of "xn--" labels.
  if (is_ascii(domain) && !has_ace_label(domain)) return lower(domain);
  Lookup whole = idn2_lookup(domain);
  if (whole.rc == IDN2_OK) return lower(whole.text);
  switch (whole.rc) {
    case IDN2_DISALLOWED:
    case IDN2_2HYPHEN:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
    case IDN2_PUNYCODE_BIG_OUTPUT: break;  // refusals that browsers do not make: retry label by label
    default: return std::nullopt;
  }
  std::string out;
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    if (!first) out += '.';
    first = false;
    if (label.empty()) continue;
    if (is_ascii(label) && !starts_with_ace(label)) {
      out += lower(label);
      continue;
    }
    auto converted = label_with_workarounds(label);
    if (!converted) return std::nullopt;
    out += *converted;
  }
  return out;
}

bool fits_dns(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const size_t len = (dot == std::string_view::npos ? name.size() : dot) - start;
    if (len == 0 || len > 63) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::optional<std::string> result;
  if (is_ascii(domain)) {
    result = lower(domain);
  } else {
    result = unicode_domain_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  for (unsigned char c : *result)
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  if (be_strict) {
    if (!fits_dns(*result)) return std::nullopt;
    for (unsigned char c : *result)
      if (!is_ascii_alnum(c) && c != '-' && c != '.') return std::nullopt;
  }
  return result;
}

}  // namespace tovek::url
