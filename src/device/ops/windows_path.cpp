#include "device/ops/windows_path.h"

#include <vector>

namespace tovek::device::ops::windows_path {
namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Index of the next separator at or after `from` (backslash only in verbatim paths), or npos.
std::size_t next_sep(std::string_view s, std::size_t from, bool verbatim) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (verbatim ? s[i] == '\\' : is_sep(s[i])) return i;
  }
  return std::string_view::npos;
}

std::size_t end_of_component(std::string_view s, std::size_t from, bool verbatim) {
  std::size_t i = next_sep(s, from, verbatim);
  return i == std::string_view::npos ? s.size() : i;
}

bool is_verbatim(PrefixKind k) {
  return k == PrefixKind::verbatim || k == PrefixKind::verbatim_disk || k == PrefixKind::verbatim_unc;
}

}  // namespace

Parts split(std::string_view s) {
  Parts p;
  std::size_t prefix_end = 0;
  if (s.size() >= 4 && s.substr(0, 4) == "\\\\?\\") {
    std::string_view r = s.substr(4);
    if (r.size() >= 4 && r.substr(0, 4) == "UNC\\") {
      p.kind = PrefixKind::verbatim_unc;
      std::size_t server_end = end_of_component(s, 8, true);
      prefix_end = server_end < s.size() ? end_of_component(s, server_end + 1, true) : server_end;
    } else if (r.size() >= 2 && is_letter(r[0]) && r[1] == ':') {
      p.kind = PrefixKind::verbatim_disk;
      prefix_end = 6;
    } else {
      p.kind = PrefixKind::verbatim;
      prefix_end = end_of_component(s, 4, true);
    }
    p.has_root = true;
  } else if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    if (s.size() >= 4 && s[2] == '.' && is_sep(s[3])) {
      p.kind = PrefixKind::device;
      prefix_end = end_of_component(s, 4, false);
    } else {
      p.kind = PrefixKind::unc;
      std::size_t server_end = end_of_component(s, 2, false);
      prefix_end = server_end < s.size() ? end_of_component(s, server_end + 1, false) : server_end;
    }
    p.has_root = true;
  } else if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') {
    p.kind = PrefixKind::disk;
    prefix_end = 2;
    p.has_root = s.size() > 2 && is_sep(s[2]);
  } else {
    p.has_root = !s.empty() && is_sep(s[0]);
  }
  p.prefix = s.substr(0, prefix_end);
  std::string_view after = s.substr(prefix_end);
  // The root separator itself; for non-disk prefixes the separator after the prefix is the root.
  if (!after.empty() && (is_verbatim(p.kind) ? after[0] == '\\' : is_sep(after[0]))) after.remove_prefix(1);
  p.rest = after;
  return p;
}

bool is_absolute(std::string_view path) {
  Parts p = split(path);
  return p.kind != PrefixKind::none && p.has_root;
}

std::string join(std::string_view base, std::string_view more) {
  Parts m = split(more);
  if (m.kind != PrefixKind::none) return std::string(more);  // a drive, with or without root, replaces
  if (m.has_root) {
    Parts b = split(base);
    return std::string(b.prefix) + std::string(more);
  }
  std::string out(base);
  if (!out.empty() && !is_sep(out.back())) out.push_back('\\');
  out.append(more);
  return out;
}

std::string clean(std::string_view path) {
  Parts p = split(path);
  bool verbatim = is_verbatim(p.kind);
  std::vector<std::string_view> kept;
  std::string_view rest = p.rest;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t e = end_of_component(rest, i, verbatim);
    std::string_view c = rest.substr(i, e - i);
    if (c.empty() || c == ".") {
      // skipped
    } else if (c == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!p.has_root) {
        kept.push_back(c);  // a relative path keeps what it cannot climb
      }
    } else {
      kept.push_back(c);
    }
    i = e + 1;
  }
  std::string out(p.prefix);
  if (p.has_root) out.push_back('\\');
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out.push_back('\\');
    out.append(kept[k]);
  }
  return out;
}

}  // namespace tovek::device::ops::windows_path
