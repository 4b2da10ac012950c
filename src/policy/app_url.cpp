#include "policy/app_url.h"

#include <cstdlib>
#include <string>

#include "build_config/build_config.h"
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

url::Url choose_app_url(std::optional<std::string_view> raw) {
  if (!raw || !core::utf8::is_valid(*raw)) return default_app_url();
  auto parsed = url::parse(core::utf8::trim_white_space(*raw));
  if (!parsed) return default_app_url();
  if (parsed->scheme() != "https" && parsed->scheme() != "http") return default_app_url();
  if (!parsed->has_host() || parsed->hostname().empty()) return default_app_url();
  return *parsed;
}

url::Url app_url_from_environment() {
  const char* value = std::getenv(std::string(kAppUrlVariable).c_str());
  if (value == nullptr) return choose_app_url(std::nullopt);
  return choose_app_url(std::string_view(value));
}

}  // namespace tovek::policy
