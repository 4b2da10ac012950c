// The application URL: the build's default, or an http(s) override from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace tovek::policy {

inline constexpr std::string_view kAppUrlVariable = "TOVEK_APP_URL";

// The build-time application URL, parsed.
const url::Url& default_app_url();

struct AppUrlChoice {
  url::Url url;
  // Why the override was not taken ("not a URL", ...); nothing when it was taken, or when there was none
  // (unset, or only white space).
  std::optional<std::string> ignored_because;
};

// The override when `raw` (the variable's value, nullopt when unset) is valid UTF-8 that, trimmed of
// white space, parses as an absolute http or https URL with a host; otherwise the default.
AppUrlChoice choose_app_url_explained(std::optional<std::string_view> raw);
// The same URL, without the reason.
url::Url choose_app_url(std::optional<std::string_view> raw);

// The line that says an application URL of another origin than the build's leaves the host commands to
// the build's origin; nothing for the build's own origin.
std::optional<std::string> other_origin_notice(const url::Url& app_url);

// choose_app_url() of the environment variable. Writes "ignoring TOVEK_APP_URL: <reason>" when the
// override is not taken, and other_origin_notice() when it is; never the variable's value.
url::Url app_url_from_environment();

}  // namespace tovek::policy
