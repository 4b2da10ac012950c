/*
 * Checks browser sign-in from the proof key up to the start of the flow. The first tests take the
 * parts alone: the verifier and challenge pair, the switch's text, and the URL sent to the
 * browser. The later ones run start_browser_sign_in against FakeShell and then read its slot,
 * opened and navigated fields, so that a start shows either a stored verifier with a matching
 * browser URL or only the unavailable page. Those tests share the process environment through
 * SwitchVariable, and one also replaces the diagnostics sink.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "shell/signin/browser_sign_in.h"
#include "shell/signin/pkce.h"
#include "shell_signin/fake_ports.h"

namespace tovek::shell {
namespace {

using testing::FakeShell;
using testing::must_parse;

// RFC 7636, appendix B.
const std::vector<std::uint8_t> kRfcRandom = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
constexpr std::string_view kRfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr std::string_view kRfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Refuses a buffer of another size, so with kRfcRandom the tests also pin the request to exactly
// 32 bytes.
RandomSource fixed_random(std::vector<std::uint8_t> bytes) {
  return [bytes](std::span<std::uint8_t> out) {
    if (out.size() != bytes.size()) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
  };
}

std::string query_value(const std::string& href, std::string_view key) {
  const url::Url u = must_parse(href);
  return url::form_urlencoded_get(url::form_urlencoded_parse(u.query().value_or("")), key).value_or("<none>");
}

// Sets the switch for one scope, with null meaning unset. The destructor clears the variable even
// when an ASSERT returns early, but it does not restore an earlier value, so two of these must not
// overlap.
class SwitchVariable {
 public:
  explicit SwitchVariable(const char* value) {
    if (value)
      ::setenv("TOVEK_BROWSER_SIGN_IN", value, 1);
    else
      ::unsetenv("TOVEK_BROWSER_SIGN_IN");
  }
  ~SwitchVariable() { ::unsetenv("TOVEK_BROWSER_SIGN_IN"); }
};

TEST(ProofKey, MatchesTheRfcVector) {
  const std::optional<ProofKey> key = make_proof_key(fixed_random(kRfcRandom));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->verifier.text(), kRfcVerifier);
  EXPECT_EQ(key->challenge, kRfcChallenge);
}

TEST(ProofKey, SystemPairsAreFreshAndWellFormed) {
  const auto a = make_proof_key(system_random_source());
  const auto b = make_proof_key(system_random_source());
  ASSERT_TRUE(a && b);
  // 32 bytes are 256 bits; at 6 bits a character, unpadded base64url needs 43 characters. The
  // SHA-256 digest behind the challenge is also 32 bytes, hence the same length.
  EXPECT_EQ(a->verifier.size(), 43u);
  EXPECT_EQ(a->challenge.size(), 43u);
  EXPECT_NE(a->verifier.text(), b->verifier.text());
  EXPECT_EQ(a->verifier.text().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos);
  // Recomputes the challenge from the verifier's text, which ties the two halves of a random pair
  // together without a known vector.
  EXPECT_EQ(proof_key_challenge(a->verifier.text()), a->challenge);
}

TEST(ProofKey, FailingRandomnessGivesNothing) {
  EXPECT_FALSE(make_proof_key([](std::span<std::uint8_t>) { return false; }));
}

TEST(SignInSwitch, OnlyATrimmedZeroSwitchesItOff) {
  struct Case {
    const char* value;
    bool enabled;
  };
  // The trim covers Unicode spaces too: C2 A0 is a no-break space and E3 80 80 an ideographic
  // space. FF is not valid UTF-8 and is not trimmed, so that value stays on. The literals are
  // split because a hex escape would otherwise swallow the following 0.
  const Case cases[] = {
      {nullptr, true},
      {"", true},
      {"0", false},
      {" 0 ", false},
      {"\t0\n", false},
      {"\xc2\xa0"
       "0\xe3\x80\x80",
       false},
      {"false", true},
      {"00", true},
      {"0 0", true},
      {"1", true},
      {"\xff"
       "0",
       true},
      {"off", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(browser_sign_in_enabled(c.value), c.enabled) << (c.value ? c.value : "(unset)");
  }
}

TEST(BrowserSignInUrl, KeepsTheInterceptedQueryInOrderThenAddsChallengeAndCallback) {
  struct Case {
    const char* app;
    const char* intercepted;
    const char* expected;
  };
  // Repeated keys stay in place and the fragment goes: b=2&a=1&b=3#frag keeps both b values in
  // order. In x=%41&&flag the empty piece disappears and the bare flag gains an equals sign.
  const Case cases[] = {
      {"https://app.example.test/", "https://app.example.test/auth/google?next=/projects",
       "https://app.example.test/auth/google?next=%2Fprojects&app_challenge=CH&app_callback=tovek"},
      {"https://app.example.test/", "https://app.example.test/auth/google",
       "https://app.example.test/auth/google?app_challenge=CH&app_callback=tovek"},
      {"https://app.example.test/", "https://app.example.test/auth/google?b=2&a=1&b=3#frag",
       "https://app.example.test/auth/google?b=2&a=1&b=3&app_challenge=CH&app_callback=tovek"},
      // Decoded and encoded again as form text: escapes and plus signs come out in one spelling.
      {"https://app.example.test/", "https://app.example.test/auth/google?q=a%20b+c&x=%41&&flag",
       "https://app.example.test/auth/google?q=a+b+c&x=A&flag=&app_challenge=CH&app_callback=tovek"},
      // The application URL's own path and query are replaced.
      {"http://127.0.0.1:5173/base/?v=1#top", "http://127.0.0.1:5173/auth/google?next=%2Fx",
       "http://127.0.0.1:5173/auth/google?next=%2Fx&app_challenge=CH&app_callback=tovek"},
  };
  for (const Case& c : cases) {
    const auto out = browser_sign_in_url(must_parse(c.app), must_parse(c.intercepted), "CH");
    ASSERT_TRUE(out) << c.intercepted;
    EXPECT_EQ(out->href(), c.expected) << c.intercepted;
  }
}

// Built before main runs, so a parse failure here would end the whole test program rather than
// fail one test.
const url::Url kApp = must_parse("https://app.example.test/");

TEST(StartBrowserSignIn, OpensTheBrowserWithTheChallengeOfTheStoredVerifier) {
  SwitchVariable on(nullptr);
  FakeShell fake;
  SignInPorts ports = fake.ports();
  ports.random = fixed_random(kRfcRandom);
  start_browser_sign_in(kApp, must_parse("https://app.example.test/auth/google?next=/projects"), ports);

  ASSERT_TRUE(fake.slot);
  EXPECT_EQ(fake.slot->verifier.text(), kRfcVerifier);
  // Exact equality works because the fake clock moves only when a test changes now.
  EXPECT_EQ(fake.slot->created, fake.now);
  ASSERT_EQ(fake.opened.size(), 1u);
  EXPECT_EQ(fake.opened[0], "https://app.example.test/auth/google?next=%2Fprojects&app_challenge=" +
                                std::string(kRfcChallenge) + "&app_callback=tovek");
  EXPECT_TRUE(fake.navigated.empty());
}

TEST(StartBrowserSignIn, SwitchedOffGoesToTheUnavailablePageOnly) {
  // The padded zero goes through the environment, so this also covers the trim on the path a real
  // start takes.
  SwitchVariable off(" 0 ");
  FakeShell fake;
  start_browser_sign_in(kApp, must_parse("https://app.example.test/auth/google"), fake.ports());
  EXPECT_FALSE(fake.slot);
  EXPECT_TRUE(fake.opened.empty());
  EXPECT_EQ(fake.navigated, std::vector<std::string>{"https://app.example.test/login?error=google_unavailable"});
}

TEST(StartBrowserSignIn, WithoutRandomnessSaysSoAndGoesToTheUnavailablePage) {
  // "false" still counts as on, so the unavailable page below must come from the failed random
  // source and not from the switch.
  SwitchVariable on("false");
  std::vector<std::string> lines;
  core::set_diagnostics_sink([&](std::string_view line) { lines.emplace_back(line); });
  FakeShell fake;
  SignInPorts ports = fake.ports();
  ports.random = [](std::span<std::uint8_t>) { return false; };
  start_browser_sign_in(kApp, must_parse("https://app.example.test/auth/google"), ports);
  // Removed before the first ASSERT: an early return would otherwise leave a sink holding a
  // reference to the destroyed lines.
  core::set_diagnostics_sink({});

  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 is a prefix test; the text after the colon is left open.
  EXPECT_EQ(lines[0].rfind("no randomness for sign-in: ", 0), 0u) << lines[0];
  EXPECT_FALSE(fake.slot);
  EXPECT_TRUE(fake.opened.empty());
  EXPECT_EQ(fake.navigated, std::vector<std::string>{"https://app.example.test/login?error=google_unavailable"});
}

TEST(StartBrowserSignIn, ASecondStartReplacesTheFirstVerifier) {
  SwitchVariable on(nullptr);
  FakeShell fake;
  // Leaves random unset in the ports, since fixed bytes would give both starts the same verifier.
  start_browser_sign_in(kApp, must_parse("https://app.example.test/auth/google"), fake.ports());
  // Copied into its own string because the next start replaces the slot it is read from.
  const std::string first(fake.slot->verifier.text());
  start_browser_sign_in(kApp, must_parse("https://app.example.test/auth/google"), fake.ports());
  ASSERT_EQ(fake.opened.size(), 2u);
  EXPECT_NE(fake.slot->verifier.text(), first);
  // The second URL has to carry the challenge of the verifier now in the slot; a leftover first
  // verifier would not match it.
  EXPECT_EQ(query_value(fake.opened[1], "app_challenge"), proof_key_challenge(fake.slot->verifier.text()));
}

}  // namespace
}  // namespace tovek::shell
