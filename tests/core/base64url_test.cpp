#include "core/base64url.h"

#include <gtest/gtest.h>

namespace tovek::core {
namespace {

TEST(Base64Url, EncodesWithoutPadding) {
  struct Case {
    std::string raw;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
                        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xfe", "-__-"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(as_bytes(c.raw)), c.encoded);
    auto back = base64url_decode(c.encoded);
    ASSERT_TRUE(back.has_value()) << c.encoded;
    EXPECT_EQ(as_text(*back), c.raw);
  }
}

TEST(Base64Url, DecodeIsStrict) {
  const char* bad[] = {"Zg==", "Zm8=", "Z", "Zh", "Zm9", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n", "Zm9vY", "é"};
  // "Zh" and "Zm9" carry set bits below the last whole byte, which no encoder writes.
  for (const char* text : bad) EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  EXPECT_FALSE(base64url_decode_secret("Zg==").has_value());
  auto secret = base64url_decode_secret("Zm9vYmFy");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->text(), "foobar");
}

TEST(SecretBytes, MovesLeaveNothingBehind) {
  SecretBytes a(as_bytes("key material"));
  SecretBytes b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  EXPECT_EQ(b.text(), "key material");
  SecretBytes c = b.clone();
  EXPECT_EQ(c.text(), b.text());
}

}  // namespace
}  // namespace tovek::core
