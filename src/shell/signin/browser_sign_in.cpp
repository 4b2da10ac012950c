#include "shell/signin/browser_sign_in.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "policy/app_paths.h"

namespace tovek::shell {
namespace {

// Decodes UTF-8 strictly (no overlongs, no surrogates, nothing above U+10FFFF).
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < extra + 1) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto b = static_cast<std::uint8_t>(text[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void go_to_unavailable_page(const url::Url& app_url, const SignInPorts& ports) {
  if (ports.navigate_main) ports.navigate_main(policy::join_app_path(app_url, kSignInUnavailablePage));
}

}  // namespace

bool browser_sign_in_enabled(const char* switch_value) {
  if (switch_value == nullptr) return true;
  const auto decoded = decode_utf8(switch_value);
  if (!decoded) return true;
  std::size_t begin = 0;
  std::size_t end = decoded->size();
  while (begin < end && is_white_space((*decoded)[begin])) ++begin;
  while (end > begin && is_white_space((*decoded)[end - 1])) --end;
  return !(end - begin == 1 && (*decoded)[begin] == U'0');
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
