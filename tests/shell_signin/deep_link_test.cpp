#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/signin/browser_sign_in.h"
#include "shell/signin/deep_link.h"
#include "shell_signin/fake_ports.h"

namespace tovek::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeShell;
using testing::must_parse;

const url::Url kApp = must_parse("https://app.example.test/");
// Made of characters that need no escaping in a query, so the expected URLs can append it as it
// is.
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kCallbackBase = "https://app.example.test/auth/app-callback";

// "<nothing>" stands for an empty result and cannot be mistaken for a URL. The link itself must
// parse, even in cases that expect nothing.
std::string resolve(FakeShell& fake, std::string_view link) {
  const std::optional<url::Url> out = resolve_callback_link(must_parse(link), kApp, fake.ports());
  return out ? out->href() : "<nothing>";
}

// Stamped with the fake's current time, so the sign-in has age zero until a test moves `now`.
void start_pending(FakeShell& fake) {
  fake.slot = PendingSignIn{core::SecretBytes(core::as_bytes(kVerifier)), fake.now};
}

// Once code and verifier are both usable, the error, the `to` target and the fragment are left out
// of the callback page. "4%2F0A+b%26c" decodes to "4/0A b&c" and is encoded back to the same text.
TEST(CallbackLink, CodeWithAFreshSignInGivesTheCallbackPageWithTheVerifier) {
  struct Case {
    const char* link;
    std::string expected;
  };
  const std::string with_verifier = "&verifier=" + std::string(kVerifier);
  const Case cases[] = {
      {"tovek://auth/app-callback?code=abc", std::string(kCallbackBase) + "?code=abc" + with_verifier},
      // First occurrences only; an error beside a code does not matter when the code counts.
      {"tovek://auth/app-callback?code=one&code=two&error=x", std::string(kCallbackBase) + "?code=one" + with_verifier},
      // Form decoding: plus is a space, escapes are decoded, then encoded again for the page.
      {"tovek://auth/app-callback?code=4%2F0A+b%26c",
       std::string(kCallbackBase) + "?code=4%2F0A+b%26c" + with_verifier},
      {"tovek://auth/app-callback?to=/x&code=c#frag", std::string(kCallbackBase) + "?code=c" + with_verifier},
  };
  for (const Case& c : cases) {
    FakeShell fake;
    start_pending(fake);
    EXPECT_EQ(resolve(fake, c.link), c.expected) << c.link;
    EXPECT_FALSE(fake.slot) << "the callback takes the pending sign-in: " << c.link;
  }
}

// With no verifier a code is worthless, so the first non-empty error counts next, then `to`, then
// the login page. In "error=&error=access_denied" the first occurrence is empty and the second is
// not consulted, so `to` decides. A `to` that is present but not a plain path on the app leads to
// /app instead of /login.
TEST(CallbackLink, WithoutAUsableVerifierFallsBackToErrorThenToThenLogin) {
  struct Case {
    const char* link;
    const char* expected;
  };
  const Case cases[] = {
      {"tovek://auth/app-callback?code=abc&error=access_denied",
       "https://app.example.test/auth/app-callback?error=access_denied"},
      {"tovek://auth/app-callback?error=123-%21%3F", "https://app.example.test/auth/app-callback?error=oauth_failed"},
      {"tovek://auth/app-callback?error=a.b-c_d%20e", "https://app.example.test/auth/app-callback?error=abc_de"},
      {"tovek://auth/app-callback?error=&error=access_denied&to=/projects", "https://app.example.test/projects"},
      {"tovek://auth/app-callback?code=abc&to=/projects?tab=2", "https://app.example.test/projects?tab=2"},
      {"tovek://auth/app-callback?to=//evil.example/x", "https://app.example.test/app"},
      {"tovek://auth/app-callback?to=https://app.example.test/x", "https://app.example.test/app"},
      {"tovek://auth/app-callback?code=abc", "https://app.example.test/login"},
      {"tovek://auth/app-callback", "https://app.example.test/login"},
      {"tovek://auth/app-callback?code=&code=late", "https://app.example.test/login"},
  };
  for (const Case& c : cases) {
    FakeShell fake;  // nothing pending
    EXPECT_EQ(resolve(fake, c.link), c.expected) << c.link;
  }
}

TEST(CallbackLink, ErrorsAreCutToFortyLetters) {
  FakeShell fake;
  const std::string sixty(60, 'e');
  EXPECT_EQ(resolve(fake, "tovek://auth/app-callback?error=" + sixty),
            std::string(kCallbackBase) + "?error=" + std::string(40, 'e'));
  EXPECT_EQ(sanitize_sign_in_error("access_denied"), "access_denied");
  // Only ASCII letters and underscores survive, so both accented letters go; an error left with
  // nothing becomes oauth_failed.
  EXPECT_EQ(sanitize_sign_in_error("\xc3\xa9t\xc3\xa9"), "t");
  EXPECT_EQ(sanitize_sign_in_error(""), "oauth_failed");
}

TEST(CallbackLink, TheVerifierCountsUpToExactlySixHundredSeconds) {
  // Carries an error beside the code, so an expired verifier shows up as the error page and not as
  // a bare login.
  const std::string link = "tovek://auth/app-callback?code=abc&error=late";
  const std::string with_code = std::string(kCallbackBase) + "?code=abc&verifier=" + std::string(kVerifier);
  const std::string with_error = std::string(kCallbackBase) + "?error=late";
  struct Case {
    std::chrono::nanoseconds age;
    std::string expected;
  };
  // The limit is inclusive: 600 s still counts, and one nanosecond more does not.
  const Case cases[] = {
      {0s, with_code}, {599s, with_code}, {600s, with_code}, {600s + 1ns, with_error}, {601s, with_error},
  };
  for (const Case& c : cases) {
    FakeShell fake;
    start_pending(fake);
    fake.now += c.age;
    EXPECT_EQ(resolve(fake, link), c.expected) << c.age.count() << " ns";
    // An expired sign-in is removed as well, not left for a later callback.
    EXPECT_FALSE(fake.slot);
  }
}

TEST(CallbackLink, OneVerifierServesOneCallback) {
  FakeShell fake;
  start_pending(fake);
  EXPECT_EQ(resolve(fake, "tovek://auth/app-callback?code=abc"),
            std::string(kCallbackBase) + "?code=abc&verifier=" + std::string(kVerifier));
  // The same link again finds an empty slot, so the code no longer counts.
  EXPECT_EQ(resolve(fake, "tovek://auth/app-callback?code=abc"), "https://app.example.test/login");
  EXPECT_EQ(resolve(fake, "tovek://auth/app-callback?code=abc&error=e"), std::string(kCallbackBase) + "?error=e");
}

// The environment variable is cleared first, so a value inherited from the caller's shell cannot
// influence the two starts.
TEST(CallbackLink, TwoStartsInARowLeaveOnlyTheSecondVerifier) {
  ::unsetenv("TOVEK_BROWSER_SIGN_IN");
  FakeShell fake;
  const url::Url intercepted = must_parse("https://app.example.test/auth/google");
  start_browser_sign_in(kApp, intercepted, fake.ports());
  start_browser_sign_in(kApp, intercepted, fake.ports());
  // Copied before resolve(), which empties the slot.
  const std::string second(fake.slot->verifier.text());
  EXPECT_EQ(resolve(fake, "tovek://auth/app-callback?code=from-first"),
            std::string(kCallbackBase) + "?code=from-first&verifier=" + second);
}

// Scheme, host and path must match exactly, including case and the missing trailing slash. Such a
// link must not use up the sign-in, or the real callback arriving later would find no verifier.
TEST(CallbackLink, OtherLinksYieldNothingAndLeaveThePendingSignIn) {
  const char* links[] = {
      "tovek://auth/app-callback/?code=abc",
      "tovek://AUTH/app-callback?code=abc",
      "tovek://auth/App-Callback?code=abc",
      "tovek://auth/?code=abc",
      "tovek:auth/app-callback?code=abc",
      "tovek://elsewhere/app-callback?code=abc",
      "https://auth/app-callback?code=abc",
      "tovekx://auth/app-callback?code=abc",
      "tovek://OPEN?to=/x",
  };
  for (const char* link : links) {
    FakeShell fake;
    start_pending(fake);
    EXPECT_EQ(resolve(fake, link), "<nothing>") << link;
    EXPECT_TRUE(fake.slot) << link;
  }
}

// Unlike the callback's `to`, an absolute URL is accepted here when scheme, host and port match
// the app, with :443 equal to no port. Whatever path follows "open" is ignored. "+/spaced+"
// decodes to " /spaced " and is trimmed, and "//evil.example/x" is refused because it names
// another host.
TEST(OpenLink, OpensSameOriginTargetsOnly) {
  struct Case {
    const char* link;
    const char* expected;
  };
  const Case cases[] = {
      {"tovek://open?to=/projects/7", "https://app.example.test/projects/7"},
      {"tovek://open/any/path?to=%2Fx%3Fy%3D1", "https://app.example.test/x?y=1"},
      {"tovek://open?to=https://app.example.test/settings", "https://app.example.test/settings"},
      {"tovek://open?to=https://app.example.test:443/a", "https://app.example.test/a"},
      {"tovek://open?to=+/spaced+", "https://app.example.test/spaced"},
      {"tovek://open?to=/first&to=/second", "https://app.example.test/first"},
      {"tovek://open?to=https://evil.example/x", "<nothing>"},
      {"tovek://open?to=http://app.example.test/x", "<nothing>"},
      {"tovek://open?to=//evil.example/x", "<nothing>"},
      {"tovek://open?to=relative", "<nothing>"},
      {"tovek://open?to=", "<nothing>"},
      {"tovek://open", "<nothing>"},
  };
  for (const Case& c : cases) {
    FakeShell fake;
    EXPECT_EQ(resolve(fake, c.link), c.expected) << c.link;
  }
}

TEST(DeepLinkEvent, ShowsTheWindowForEveryLinkAndNavigatesWhenOneResolves) {
  std::vector<std::string> shown;
  // Keeps one entry per call, so the test sees both how often the window was shown and with which
  // target.
  const ShowWindow show = [&](std::optional<url::Url> target) {
    shown.push_back(target ? target->href() : "<show only>");
  };
  FakeShell fake;
  // Three links give three calls in list order; the second resolves to nothing and still shows the
  // window.
  handle_deep_link_event(R"(["tovek://open?to=/a", "tovek://open?to=//evil", "tovek://auth/app-callback"])", kApp,
                         fake.ports(), show);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"https://app.example.test/a", "<show only>", "https://app.example.test/login"}));

  // One bad element voids the whole list: the valid first link in the last two inputs is not acted
  // on either, so all elements are checked before the first is handled.
  for (const char* bad : {"", "not json", R"({"url":"tovek://open?to=/a"})", R"(["tovek://open?to=/a", 7])",
                          R"(["tovek://open?to=/a", "no url"])"}) {
    shown.clear();
    handle_deep_link_event(bad, kApp, fake.ports(), show);
    EXPECT_TRUE(shown.empty()) << bad;
  }
}

}  // namespace
}  // namespace tovek::shell
