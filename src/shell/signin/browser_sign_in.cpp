#include "shell/signin/browser_sign_in.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "core/utf8.h"
#include "policy/app_paths.h"

namespace tovek::shell {
namespace {

void go_to_unavailable_page(const url::Url& app_url, const SignInPorts& ports) {
  if (ports.navigate_main) ports.navigate_main(policy::join_app_path(app_url, kSignInUnavailablePage));
}

}  // namespace

bool browser_sign_in_enabled(const char* switch_value) {
  if (switch_value == nullptr) return true;
  const std::string_view value(switch_value);
  // Only a "0" turns it off; text that is not UTF-8 turns nothing off.
  return !core::utf8::is_valid(value) || core::utf8::trim_white_space(value) != "0";
}

std::optional<url::Url> browser_sign_in_url(const url::Url& app_url, const url::Url& intercepted,
                                            std::string_view challenge) {
  std::optional<url::Url> target = url::parse(kSignInPath, &app_url);
  if (!target) return std::nullopt;
  url::FormPairs pairs;
  if (intercepted.query()) pairs = url::form_urlencoded_parse(*intercepted.query());
  pairs.emplace_back("app_challenge", std::string(challenge));
  pairs.emplace_back("app_callback", std::string(build_config::kDeepLinkScheme));
  target->set_query(url::form_urlencoded_serialize(pairs));
  target->set_fragment(std::nullopt);
  return target;
}

void start_browser_sign_in(const url::Url& app_url, const url::Url& intercepted, const SignInPorts& ports) {
  const std::string variable(kSignInSwitchVariable);
  if (!browser_sign_in_enabled(std::getenv(variable.c_str()))) {
    go_to_unavailable_page(app_url, ports);
    return;
  }

  std::optional<ProofKey> key = make_proof_key(ports.random ? ports.random : system_random_source());
  if (!key) {
    core::diag("no randomness for sign-in: {}", {"the system random generator failed"});
    go_to_unavailable_page(app_url, ports);
    return;
  }

  if (ports.store_pending) ports.store_pending(PendingSignIn{std::move(key->verifier), now_of(ports)});
  const std::optional<url::Url> browser_url = browser_sign_in_url(app_url, intercepted, key->challenge);
  if (browser_url && ports.open_external) ports.open_external(*browser_url);
}

}  // namespace tovek::shell
