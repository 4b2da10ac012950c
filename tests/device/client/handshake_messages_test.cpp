#include "device/client/handshake_messages.h"

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/crypto.h"
#include "core/json.h"
#include "device/client/exchange.h"
#include "device/client/link_outcome.h"
#include "device/client/timings.h"

namespace tovek::device::client {
namespace {

using namespace std::chrono_literals;

TEST(Challenge, AcceptsOnlyVersionOneWithAGoodNonce) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string n128(128, 'a');
  const std::string n129(129, 'a');
  const Case cases[] = {
      {R"({"t":"challenge","v":1,"nonce":"abc"})", true},
      {R"({"nonce":"abc","v":1,"t":"challenge","extra":[1]})", true},
      {R"({"t":"challenge","v":1,"nonce":")" + n128 + "\"}", true},
      {R"({"t":"challenge","v":1,"nonce":"é€"})", true},
      {R"({"t":"challenge","v":1,"nonce":""})", false},
      {R"({"t":"challenge","v":1,"nonce":")" + n129 + "\"}", false},
      {R"({"t":"challenge","v":1,"nonce":"a\tb"})", false},
      {R"({"t":"challenge","v":1,"nonce":"a\nb"})", false},
      {R"({"t":"challenge","v":1,"nonce":"a\u007fb"})", false},
      {R"({"t":"challenge","v":1,"nonce":"a\u0085b"})", false},
      {R"({"t":"challenge","v":2,"nonce":"abc"})", false},
      {R"({"t":"challenge","v":1.0,"nonce":"abc"})", false},
      {R"({"t":"challenge","v":"1","nonce":"abc"})", false},
      {R"({"t":"challenge","nonce":"abc"})", false},
      {R"({"t":"challenge","v":1,"nonce":7})", false},
      {R"({"t":"ready","v":1,"nonce":"abc"})", false},
      {R"(["challenge"])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_challenge(c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_EQ(parse_challenge(R"({"t":"challenge","v":1,"nonce":"xyz"})").value_or(""), "xyz");
}

TEST(AuthSigningText, IsLabelIdAndNonceOnThreeLines) {
  const std::string text = auth_signing_text("desk-01", "abc");
  EXPECT_EQ(text.size(), 32u);
  EXPECT_EQ(text, "tovek-device-auth-v1\ndesk-01\nabc");
}

TEST(Hello, IsCompactSortedAndCarriesTheTokenOnlyWhenHeld) {
  HelloFields fields{"desk-01", "abc", std::string(86, 's'), "1.2.3", "linux", "host", true, std::nullopt};
  EXPECT_EQ(hello_text(fields),
            R"({"appVersion":"1.2.3","caps":["shell","fs_read","fs_write"],"deviceId":"desk-01","hostname":"host",)"
            R"("nonce":"abc","os":"linux","paused":true,"sig":")" +
                std::string(86, 's') + R"(","t":"hello","v":1})");
  fields.pairing_token = "tok_1";
  fields.paused = false;
  const std::string with_token = hello_text(fields);
  EXPECT_NE(with_token.find(R"("os":"linux","pairingToken":"tok_1","paused":false,"sig")"), std::string::npos)
      << with_token;
}

TEST(Ready, NeedsAnObjectWithTypeReady) {
  EXPECT_TRUE(is_ready(R"({"t":"ready"})"));
  EXPECT_TRUE(is_ready(R"({"x":1,"t":"ready"})"));
  EXPECT_FALSE(is_ready(R"({"t":"Ready"})"));
  EXPECT_FALSE(is_ready(R"({"t":1})"));
  EXPECT_FALSE(is_ready(R"({})"));
  EXPECT_FALSE(is_ready(R"("ready")"));
  EXPECT_FALSE(is_ready("ready"));
}

TEST(CloseCodes, MapToOutcomes) {
  EXPECT_EQ(outcome_of_close(4401), LinkOutcome::unauthorized);
  EXPECT_EQ(outcome_of_close(4403), LinkOutcome::feature_off);
  EXPECT_EQ(outcome_of_close(4409), LinkOutcome::replaced);
  EXPECT_EQ(outcome_of_close(1000), LinkOutcome::retry);
  EXPECT_EQ(outcome_of_close(4400), LinkOutcome::retry);
  EXPECT_EQ(outcome_of_close(std::nullopt), LinkOutcome::retry);
}

TEST(Backoff, GrowsFromHalfASecondToThirtyWithARandomPartUpToTheBase) {
  const std::uint32_t bases_ms[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (std::uint32_t n = 0; n < std::size(bases_ms); ++n) {
    const auto base = std::chrono::milliseconds(bases_ms[n]);
    EXPECT_EQ(backoff_delay(n, 0, 500ms), base) << n;
    EXPECT_EQ(backoff_delay(n, bases_ms[n], 500ms), 2 * base) << n;
    EXPECT_EQ(backoff_delay(n, bases_ms[n] + 1, 500ms), base) << n;
    const auto top = backoff_delay(n, 0xFFFFFFFFu, 500ms);
    EXPECT_GE(top, base);
    EXPECT_LE(top, 2 * base);
  }
  EXPECT_EQ(backoff_delay(0xFFFFFFFFu, 0, 500ms), 30000ms);
  EXPECT_EQ(backoff_delay(17, 30000, 500ms), 60000ms);
}

TEST(Idle, SeventySecondsExactlyStillCountsAsActive) {
  const SteadyTime start{};
  EXPECT_FALSE(idle_expired(start, start + 70s, 70s));
  EXPECT_TRUE(idle_expired(start, start + 70s + 1ms, 70s));
  EXPECT_FALSE(idle_expired(start, start + 20s, 70s));
}

TEST(PausedNotice, IsCompactWithSortedKeys) {
  EXPECT_EQ(paused_notice(true), R"({"paused":true,"t":"state"})");
  EXPECT_EQ(paused_notice(false), R"({"paused":false,"t":"state"})");
}

}  // namespace
}  // namespace tovek::device::client
