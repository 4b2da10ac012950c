// The script injected into every top-level document of the main window.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

namespace tovek::shell::bridge {

// The script as shipped, with its four quoted placeholders.
std::string_view page_script_template();

// The application origin as the scripts' quoted "__TOVEK_ORIGIN__" stands for it: a JSON string, or the
// bare null for an opaque origin, which no page's location.origin equals.
std::string origin_literal(const url::Origin& app_origin);

// Replaces every quoted placeholder, quotes included: "__TOVEK_ORIGIN__" by `origin_literal`,
// "__TOVEK_PLATFORM__" and "__TOVEK_VERSION__" by JSON strings, "__TOVEK_DEVICE__" by true.
std::string compose_page_script(std::string_view script, const url::Origin& app_origin, std::string_view platform,
                                std::string_view version);

// The shipped script composed for this build's platform and version.
std::string compose_page_script(const url::Origin& app_origin);

}  // namespace tovek::shell::bridge
