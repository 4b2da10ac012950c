#include "policy/app_url.h"

#include <cstdlib>
#include <string>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "core/utf8.h"

namespace tovek::policy {

const url::Url& default_app_url() {
  // A build-time constant that the build checks; a broken one is a build fault, not a run-time case.
  static const url::Url parsed = [] {
    auto u = url::parse(build_config::kDefaultAppUrl);
    return u ? *u : url::Url{};
  }();
  return parsed;
}

AppUrlChoice choose_app_url_explained(std::optional<std::string_view> raw) {
  auto fallback = [](std::optional<std::string> reason) { return AppUrlChoice{default_app_url(), std::move(reason)}; };
  if (!raw) return fallback(std::nullopt);
  if (!core::utf8::is_valid(*raw)) return fallback("not valid UTF-8");
  const std::string_view trimmed = core::utf8::trim_white_space(*raw);
  // An empty value is the usual way to clear the variable, not a mistake to report.
  if (trimmed.empty()) return fallback(std::nullopt);
  auto parsed = url::parse(trimmed);
  if (!parsed) return fallback("not a URL");
  if (parsed->scheme() != "https" && parsed->scheme() != "http") return fallback("not an http or https URL");
  if (!parsed->has_host() || parsed->hostname().empty()) return fallback("the URL has no host");
  return AppUrlChoice{*parsed, std::nullopt};
}

url::Url choose_app_url(std::optional<std::string_view> raw) { return choose_app_url_explained(raw).url; }

std::optional<std::string> other_origin_notice(const url::Url& app_url) {
  const url::Origin build_origin = default_app_url().origin();
  if (app_url.origin().same_origin(build_origin)) return std::nullopt;
  return core::fill("{} names another origin; host commands stay limited to {}",
                    {kAppUrlVariable, build_origin.serialize()});
}

url::Url app_url_from_environment() {
  const char* value = std::getenv(std::string(kAppUrlVariable).c_str());
  AppUrlChoice choice =
      choose_app_url_explained(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
  if (choice.ignored_because) {
    core::diag("ignoring {}: {}", {kAppUrlVariable, *choice.ignored_because});
  } else if (auto notice = other_origin_notice(choice.url)) {
    core::diag(*notice);
  }
  return std::move(choice.url);
}

}  // namespace tovek::policy
