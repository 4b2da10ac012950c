// Links of the program's own scheme: the sign-in callback, which becomes the application's callback
// page with the code and the pending verifier, and the open link, which names a page of the
// application.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/signin/sign_in_ports.h"
#include "url/url.h"

namespace tovek::shell {

inline constexpr std::string_view kCallbackPage = "/auth/app-callback";
inline constexpr std::string_view kFallbackPage = "/login";

// Keeps the ASCII letters and "_" of an error value, at most 40 of them; "oauth_failed" when none.
std::string sanitize_sign_in_error(std::string_view error);

// True for the two link forms the program answers: tovek://auth/app-callback?... and tovek://open?...
bool is_known_deep_link(const url::Url& link);

// The page of the application origin that a deep link leads to, or nothing. A sign-in callback always
// takes the pending sign-in out of the slot, whatever it resolves to.
std::optional<url::Url> resolve_callback_link(const url::Url& link, const url::Url& app_url, const SignInPorts& ports);

// The links of a deep-link event payload (a JSON array of URL texts); nullopt when the payload is not
// such an array, in which case the whole event is ignored.
std::optional<std::vector<url::Url>> decode_deep_link_payload(std::string_view payload_json);

// Handles one deep-link event: every link is resolved in order and the window is shown, navigated to
// the result when there is one.
using ShowWindow = std::function<void(std::optional<url::Url>)>;
void handle_deep_link_event(std::string_view payload_json, const url::Url& app_url, const SignInPorts& ports,
                            const ShowWindow& show_window);

}  // namespace tovek::shell
