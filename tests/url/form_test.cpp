#include <gtest/gtest.h>

#include "url/url.h"

namespace tovek::url {
namespace {

TEST(FormUrlencoded, ParsesPairsLikeBrowsers) {
  const FormPairs pairs = form_urlencoded_parse("a=1&&b=%20x+y&a=2&flag&=v&c=%zz%4&d=%C3%A9&e=%FF");
  const FormPairs expected = {{"a", "1"}, {"b", " x y"},  {"a", "2"},        {"flag", ""},
                              {"", "v"},  {"c", "%zz%4"}, {"d", "\xC3\xA9"}, {"e", "\xEF\xBF\xBD"}};
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(form_urlencoded_get(pairs, "a"), "1");  // the first occurrence wins
  EXPECT_EQ(form_urlencoded_get(pairs, "flag"), "");
  EXPECT_EQ(form_urlencoded_get(pairs, "missing"), std::nullopt);
  EXPECT_TRUE(form_urlencoded_parse("").empty());
  EXPECT_TRUE(form_urlencoded_parse("&&&").empty());
}

TEST(FormUrlencoded, SerialisesEveryByteSafelyAndRoundTrips) {
  const FormPairs pairs = {{"code", "a b+c&d=e"}, {"state", "*-._~!'()%/?#\xC3\xA9"}, {"", ""}};
  const std::string text = form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "code=a+b%2Bc%26d%3De&state=*-._%7E%21%27%28%29%25%2F%3F%23%C3%A9&=");
  EXPECT_EQ(form_urlencoded_parse(text),
            (FormPairs{{"code", "a b+c&d=e"}, {"state", "*-._~!'()%/?#\xC3\xA9"}, {"", ""}}));
}

}  // namespace
}  // namespace tovek::url
