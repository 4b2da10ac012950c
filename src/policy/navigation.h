// Where the window may go: the decision for every main-frame navigation and every new-window request.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace tovek::policy {

// The built-in pages' origin: this custom scheme with host "localhost" (any port), or http/https with
// the reserved host below and no explicit port.
inline constexpr std::string_view kLocalPageScheme = "tovek-local";
inline constexpr std::string_view kLocalPageHost = "localhost";
inline constexpr std::string_view kReservedLocalHost = "tovek.localhost";
inline constexpr std::string_view kSignInPath = "/auth/google";

struct NavigationContext {
  url::Url app_url;
  std::array<std::string, 2> product_web_hosts;

  // The application URL with the build's product web hosts.
  static NavigationContext for_app(url::Url app_url);
};

enum class Verdict { allow, cancel };

// What happens beside the verdict; `target` says where for open_external, navigate_main and sign-in.
enum class SideEffect { none, open_external, navigate_main, start_sign_in };

struct Decision {
  Verdict verdict = Verdict::allow;
  SideEffect effect = SideEffect::none;
  std::optional<url::Url> target;

  friend bool operator==(const Decision&, const Decision&) = default;
};

bool is_local_page_url(const url::Url& url);

// The main-frame navigation decision, redirects included.
Decision decide_navigation(const NavigationContext& context, const url::Url& target);

// The new-window decision: the verdict is always cancel (no second window); the side effect says where
// the request goes instead.
Decision decide_new_window(const NavigationContext& context, const url::Url& target);

}  // namespace tovek::policy
