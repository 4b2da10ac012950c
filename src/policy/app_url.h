// The application URL: the build's default, or an http(s) override from the environment.
#pragma once

#include <optional>
#include <string_view>

#include "url/url.h"

namespace tovek::policy {

inline constexpr std::string_view kAppUrlVariable = "TOVEK_APP_URL";

// The build-time application URL, parsed.
const url::Url& default_app_url();

// The override when `raw` (the variable's value, nullopt when unset) is valid UTF-8 that, trimmed of
// white space, parses as an absolute http or https URL with a host; otherwise the default. Silent.
url::Url choose_app_url(std::optional<std::string_view> raw);

// choose_app_url() of the environment variable.
url::Url app_url_from_environment();

}  // namespace tovek::policy
