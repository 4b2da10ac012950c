// The Windows form of the path rules, on any system. Two kinds of input, chosen by the first byte:
//  0: any text: a normalised path is a fixed point, a lower-case drive, ":" and "\"-separated
//     components that are neither empty, "." nor "..", and carry no forbidden or control character
//     nor a trailing dot or space; ASCII case and "/" for "\" do not change it; lexical cleaning
//     keeps an absolute path absolute and is a fixed point on absolute drive paths;
//  1: a spelling of a denied folder: the drive and components in any ASCII case, either separator,
//     doubled separators, "." and "name\.." steps, trailing dots and spaces, a "\\?\" prefix, written
//     absolute or relative to the home, with any tail below it: the policy refuses it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device/ops/path_policy.h"
#include "device/ops/windows_path.h"
#include "fuzz_check.h"

namespace {

namespace ops = tovek::device::ops;
namespace wp = tovek::device::ops::windows_path;

constexpr std::string_view kHome = "C:\\Users\\Me";

using tovek::fuzz::check;

const ops::PathPolicy& policy() {
  static const ops::PathPolicy p = ops::PathPolicy::build(
      ops::PathForm::windows, kHome, {"C:\\Program Files\\Tovek", "C:\\Users\\Me\\AppData\\Local\\com.tovek.desktop"},
      [](std::string_view name) -> std::optional<std::string> {
        if (name == "APPDATA") return "C:\\Users\\Me\\AppData\\Roaming";
        if (name == "LOCALAPPDATA") return "D:\\Local";
        return std::nullopt;
      },
      nullptr);
  return p;
}

std::vector<std::string_view> components(std::string_view normalized) {
  std::vector<std::string_view> out;
  std::size_t i = 3;  // past "c:\"
  while (i < normalized.size()) {
    const std::size_t e = std::min(normalized.find('\\', i), normalized.size());
    out.push_back(normalized.substr(i, e - i));
    i = e + 1;
  }
  return out;
}

char flip_case(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
  return c;
}

void any_text(std::string_view text) {
  const auto n = ops::normalize_windows_path(text);
  if (n) {
    check(ops::normalize_windows_path(*n) == n);
    check(n->size() >= 2 && (*n)[0] >= 'a' && (*n)[0] <= 'z' && (*n)[1] == ':');
    check(n->size() == 2 || (*n)[2] == '\\');
    for (std::string_view c : components(*n)) {
      check(!c.empty() && c != "." && c != "..");
      check(c.back() != '.' && c.back() != ' ');
      for (char ch : c) {
        const auto u = static_cast<unsigned char>(ch);
        check(u >= 0x20 && u != 0x7F && std::string_view(":*?\"<>|/").find(ch) == std::string_view::npos);
      }
    }
    std::string flipped(text);
    for (char& c : flipped) c = flip_case(c);
    check(ops::normalize_windows_path(flipped) == n);
    std::string slashed(text);
    for (char& c : slashed) c = c == '\\' ? '/' : c;
    check(ops::normalize_windows_path(slashed) == n);
    // What the policy says of a text is what it says of its normal form.
    check(policy().is_denied(text) == policy().is_denied(*n));
  } else {
    check(policy().is_denied(text));
  }
  // Cleaning is only ever given paths joined to the home, so it must keep absolute paths absolute and
  // be a fixed point on drive paths. (Relative ones may turn into drive paths: "x\..\c:\y"; a server
  // or device prefix without its second part, "\\server", gains a separator each time; the policy
  // refuses all of these.)
  if (!wp::is_absolute(text)) return;
  const std::string cleaned = wp::clean(text);
  check(wp::is_absolute(cleaned));
  const wp::PrefixKind kind = wp::split(text).kind;
  if (kind == wp::PrefixKind::disk || kind == wp::PrefixKind::verbatim_disk) check(wp::clean(cleaned) == cleaned);
}

// Reads the input a byte at a time; zeros once it runs out.
struct Bytes {
  std::string_view rest;
  unsigned next() {
    if (rest.empty()) return 0;
    const auto b = static_cast<unsigned char>(rest[0]);
    rest.remove_prefix(1);
    return b;
  }
};

void spelling(std::string_view input) {
  Bytes in{input};
  const auto& deny = policy().deny_list();
  const std::string& root = deny[in.next() % deny.size()];
  const unsigned style = in.next();
  const bool verbatim = style & 1;
  const bool from_home = (style & 6) != 0 && root.starts_with("c:\\users\\me\\");

  std::vector<std::string> parts;
  for (std::string_view c : components(root)) parts.emplace_back(c);
  std::string text;
  std::size_t first = 0;
  if (from_home) {
    text = (style & 6) == 2 ? "~\\" : (style & 6) == 4 ? "~/" : "";
    first = 2;  // "users", "me"
  } else {
    text = verbatim ? "\\\\?\\" : "";
    text.push_back(in.next() & 1 ? flip_case(root[0]) : root[0]);
    text.push_back(':');
    text.push_back('\\');
  }
  auto separator = [&] {
    const unsigned s = in.next() % 5;
    if (s == 0) return std::string("/");
    if (s == 1) return std::string("\\\\");
    if (s == 2) return std::string("\\.\\");
    if (s == 3) return std::string("\\x\\..\\");
    return std::string("\\");
  };
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) text += separator();
    for (char c : parts[i]) text.push_back(in.next() & 1 ? flip_case(c) : c);
    const unsigned trail = in.next() % 4;
    if (trail == 1) text += ".";
    if (trail == 2) text += " . ";
  }
  // A tail below the folder: plain names, never "..".
  const unsigned tail = in.next() % 4;
  for (unsigned t = 0; t < tail; ++t) {
    text += separator();
    std::string name;
    for (unsigned n = 1 + in.next() % 8; n > 0; --n) {
      const char c = static_cast<char>(in.next());
      if (c != '\\' && c != '/' && c != '.') name.push_back(c);
    }
    text += name.empty() ? "f" : name;
  }
  const auto resolved = ops::resolve_request_path(ops::PathForm::windows, text, kHome);
  if (!resolved) return;  // refused as a bad path
  if (!policy().is_denied(*resolved)) std::fprintf(stderr, "admitted: %s (%s)\n", text.c_str(), resolved->c_str());
  check(policy().is_denied(*resolved));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  if (bytes[0] & 1) {
    spelling(rest);
  } else {
    any_text(rest);
  }
  return 0;
}
