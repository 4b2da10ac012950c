#include "policy/app_paths.h"

#include <cstdint>

#include "core/utf8.h"

namespace tovek::policy {
namespace {

// Control characters: C0, DEL and C1 (U+0080 to U+009F, two bytes C2 80..C2 9F in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool same_origin(const url::Url& a, const url::Url& b) { return a.origin().same_origin(b.origin()); }

}  // namespace

bool is_safe_app_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.starts_with("//")) return false;
  if (path.find('\\') != std::string_view::npos) return false;
  if (path.find("://") != std::string_view::npos) return false;
  if (has_control_character(path)) return false;
  return true;
}

url::Url join_app_path(const url::Url& app_url, std::string_view path) {
  const std::string_view chosen =
      is_safe_app_path(path) ? core::utf8::first_code_points(path, kMaxAppPathLength) : kDefaultAppPath;
  auto joined = url::parse(chosen, &app_url);
  return joined ? *joined : app_url;
}

std::optional<url::Url> resolve_in_app_target(const url::Url& app_url, std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = core::utf8::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  if (auto absolute = url::parse(trimmed)) {
    if (same_origin(*absolute, app_url)) return absolute;
    return std::nullopt;
  }
  if (!is_safe_app_path(trimmed)) return std::nullopt;
  auto resolved = url::parse(trimmed, &app_url);
  if (resolved && same_origin(*resolved, app_url)) return resolved;
  return std::nullopt;
}

}  // namespace tovek::policy
