// Google sign-in in the system browser: the page's navigation to the sign-in path is cancelled and the
// same path opens in the browser with a one-time challenge; the verifier waits in the shell state for
// the deep link that brings the browser back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/signin/sign_in_ports.h"
#include "url/url.h"

namespace tovek::shell {

inline constexpr std::string_view kSignInPath = "/auth/google";
inline constexpr std::string_view kSignInSwitchVariable = "TOVEK_BROWSER_SIGN_IN";
inline constexpr std::string_view kSignInUnavailablePage = "/login?error=google_unavailable";

// The switch: off only when the value, trimmed of white space, is exactly "0". Unset (nullptr) or a
// value that is not UTF-8 leaves browser sign-in on.
bool browser_sign_in_enabled(const char* switch_value);

// The application URL with the sign-in path, and as query the intercepted URL's pairs in order
// followed by "app_challenge" and "app_callback" = the program's scheme. Nullopt only when the
// application URL cannot take the path.
std::optional<url::Url> browser_sign_in_url(const url::Url& app_url, const url::Url& intercepted,
                                            std::string_view challenge);

// Starts a browser sign-in for a navigation to the sign-in path. Returns at once; the caller cancels
// the navigation whatever happens here.
void start_browser_sign_in(const url::Url& app_url, const url::Url& intercepted, const SignInPorts& ports);

}  // namespace tovek::shell
