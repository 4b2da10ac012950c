// In-app paths and targets: which texts may name a page of the application, and where they lead.
#pragma once

#include <optional>
#include <string_view>

#include "url/url.h"

namespace tovek::policy {

inline constexpr std::string_view kDefaultAppPath = "/app";
inline constexpr std::size_t kMaxAppPathLength = 300;

// True for a non-empty text starting with one "/" (not "//"), with no backslash, no "://" and no
// control character (below U+0020, or U+007F to U+009F).
bool is_safe_app_path(std::string_view path);

// `path` (a safe one, cut to 300 characters; else "/app") resolved against the application URL; the
// application URL itself when that fails.
url::Url join_app_path(const url::Url& app_url, std::string_view path);

// A page of the application origin named by `text`: an absolute URL of that origin, or a safe app path.
// Nothing for absent or empty text, another origin or any other text.
std::optional<url::Url> resolve_in_app_target(const url::Url& app_url, std::optional<std::string_view> text);

}  // namespace tovek::policy
