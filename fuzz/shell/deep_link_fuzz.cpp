// Deep links of the program's scheme: the sign-in callback and the open link, as command-line
// arguments and as deep-link event payloads. Three kinds of input, chosen by the first byte:
//  0: one link: whatever it resolves to is a page of the application origin without credentials; the
//     pending verifier changes the page only for a callback while the sign-in is fresh, and then only
//     as the callback page's "verifier" beside a "code"; a callback takes the pending sign-in exactly
//     once, any other link never;
//  1: an event payload: either ignored whole, or every link in it shows the window once;
//  2: launch arguments (split at NUL): the deep links among them are exactly those that parse with
//     the program's scheme, in order.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_config/build_config.h"
#include "core/bytes.h"
#include "fuzz_check.h"
#include "shell/base/deep_link.h"
#include "shell/signin/deep_link.h"
#include "url/url.h"

namespace {

namespace shell = tovek::shell;
namespace url = tovek::url;

// Two verifiers: a page that differs between them shows where the pending one went.
constexpr std::string_view kVerifiers[] = {"Vf0-verifier-ZZ_q8LXkT3p9Hs2Wm4Rb7Nd1Jc6Ye5Ua0Oi",
                                           "Xw9_other-verifier-aa3Kf0Lq7Ct2Yb8Pe5Ro1Mu6Gz4Sv"};

using tovek::fuzz::check;

struct Ports {
  Ports(bool fresh, std::string_view verifier) {
    const auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
    ports.clock = [now] { return now; };
    ports.take_pending = [this, now, fresh, verifier]() -> std::optional<shell::PendingSignIn> {
      ++takes;
      const auto age = fresh ? shell::kSignInValidity : shell::kSignInValidity + std::chrono::milliseconds(1);
      return shell::PendingSignIn{tovek::core::SecretBytes(tovek::core::as_bytes(verifier)), now - age};
    };
  }
  shell::SignInPorts ports;
  int takes = 0;
};

const url::Url& app_url(bool remote) {
  static const url::Url remote_url = *url::parse("https://app.tovek.com/");
  static const url::Url local_url = *url::parse(tovek::build_config::kDefaultAppUrl);
  return remote ? remote_url : local_url;
}

void check_page(const url::Url& page, const url::Url& app) {
  check(page.origin().same_origin(app.origin()));
  check(!page.has_credentials());
  const auto again = url::parse(page.href());
  check(again && again->href() == page.href());
}

void one_link(std::string_view text, bool remote, bool fresh) {
  const auto link = url::parse(text);
  if (!link) return;
  const url::Url& app = app_url(remote);
  const bool callback = link->scheme() == tovek::build_config::kDeepLinkScheme && link->hostname() == "auth" &&
                        link->pathname() == "/app-callback";
  std::optional<url::Url> pages[2];
  for (int i = 0; i < 2; ++i) {
    Ports ports(fresh, kVerifiers[i]);
    pages[i] = shell::resolve_callback_link(*link, app, ports.ports);
    check(ports.takes == (callback ? 1 : 0));
    if (pages[i]) check_page(*pages[i], app);
  }
  check(pages[0].has_value() == pages[1].has_value());
  if (!pages[0] || pages[0]->href() == pages[1]->href()) return;
  check(callback && fresh);
  for (int i = 0; i < 2; ++i) {
    check(pages[i]->pathname() == shell::kCallbackPage);
    check(!pages[i]->fragment());
    const auto pairs = url::form_urlencoded_parse(pages[i]->query().value_or(""));
    check(url::form_urlencoded_get(pairs, "verifier") == std::optional<std::string>(kVerifiers[i]));
    check(url::form_urlencoded_get(pairs, "code").has_value());
  }
}

void payload(std::string_view text, bool remote) {
  const url::Url& app = app_url(remote);
  Ports ports(true, kVerifiers[0]);
  const auto links = shell::decode_deep_link_payload(text);
  int shown = 0;
  shell::handle_deep_link_event(text, app, ports.ports, [&](std::optional<url::Url> page) {
    ++shown;
    if (page) check_page(*page, app);
  });
  check(shown == (links ? static_cast<int>(links->size()) : 0));
}

void launch_arguments(std::string_view text) {
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  const std::vector<std::string> links = shell::deep_links_in(std::span<const std::string>(args));
  std::vector<std::string> expected;
  for (const std::string& arg : args) {
    const auto parsed = url::parse(arg);
    if (parsed && parsed->scheme() == tovek::build_config::kDeepLinkScheme) expected.push_back(arg);
  }
  check(links == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const bool remote = bytes[0] & 0x10;
  const bool fresh = bytes[0] & 0x20;
  switch (bytes[0] % 3) {
    case 0: one_link(rest, remote, fresh); break;
    case 1: payload(rest, remote); break;
    default: launch_arguments(rest); break;
  }
  return 0;
}
