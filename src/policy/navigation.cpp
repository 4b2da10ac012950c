#include "policy/navigation.h"

#include <algorithm>
#include <cctype>

#include "build_config/build_config.h"

namespace tovek::policy {
namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool same_origin(const url::Url& a, const url::Url& b) { return a.origin().same_origin(b.origin()); }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Decision allow() { return {}; }
Decision cancel() { return {Verdict::cancel, SideEffect::none, std::nullopt}; }
Decision cancel_and(SideEffect effect, const url::Url& target) { return {Verdict::cancel, effect, target}; }

// A development server on plain http may redirect to its https form (common for sign-in flows run
// locally); taking it back to the application's own http origin keeps the user inside the window.
std::optional<url::Url> development_rewrite(const url::Url& app_url, const url::Url& target) {
  if (app_url.scheme() != "http" || target.scheme() != "https") return std::nullopt;
  url::Url copy = target;
  if (!copy.set_scheme("http")) return std::nullopt;
  if (!target.explicit_port()) {
    if (!copy.set_port(app_url.explicit_port())) return std::nullopt;
  }
  if (!same_origin(copy, app_url)) return std::nullopt;
  return copy;
}

}  // namespace

NavigationContext NavigationContext::for_app(url::Url app_url) {
  return {std::move(app_url), {lower_ascii(build_config::kWebHosts[0]), lower_ascii(build_config::kWebHosts[1])}};
}

bool is_local_page_url(const url::Url& url) {
  if (url.scheme() == kLocalPageScheme) return url.hostname() == kLocalPageHost;
  if (is_web_scheme(url.scheme())) return url.hostname() == kReservedLocalHost && !url.explicit_port();
  return false;
}

Decision decide_navigation(const NavigationContext& context, const url::Url& target) {
  const std::string& scheme = target.scheme();
  if (one_of(scheme, {"about", "data", "blob", "javascript"})) return allow();
  if (is_local_page_url(target)) return allow();
  if (one_of(scheme, {"mailto", "tel"})) return cancel_and(SideEffect::open_external, target);
  if (!is_web_scheme(scheme)) return cancel();

  if (auto rewritten = development_rewrite(context.app_url, target)) {
    return cancel_and(SideEffect::navigate_main, *rewritten);
  }

  if (same_origin(target, context.app_url)) {
    if (target.pathname() == kSignInPath) return cancel_and(SideEffect::start_sign_in, target);
    return allow();
  }

  if (!target.has_host() || target.hostname().empty()) return allow();
  const std::string host = target.hostname();
  if (host == context.product_web_hosts[0] || host == context.product_web_hosts[1]) {
    return cancel_and(SideEffect::open_external, target);
  }
  // Other parties' pages (identity providers, payment pages) load inside the window.
  return allow();
}

Decision decide_new_window(const NavigationContext& context, const url::Url& target) {
  const std::string& scheme = target.scheme();
  if (is_web_scheme(scheme)) {
    if (same_origin(target, context.app_url)) return cancel_and(SideEffect::navigate_main, target);
    return cancel_and(SideEffect::open_external, target);
  }
  if (one_of(scheme, {"mailto", "tel"})) return cancel_and(SideEffect::open_external, target);
  return cancel();
}

}  // namespace tovek::policy
