// Every parse and host case of the conformance vectors (the web-platform-tests URL data, tests/url/data).
#include <gtest/gtest.h>

#include <string>

#include "url/url.h"
#include "wpt_data.h"

namespace tovek::url {
namespace {

using testing::load_wpt;
using testing::str;

TEST(UrlConformance, ParsesEveryCaseAsBrowsersDo) {
  const auto cases = load_wpt("urltestdata.json");
  ASSERT_GT(cases.size(), 100u) << "conformance vectors missing at " << testing::wpt_path("urltestdata.json");
  int checked = 0;
  for (const auto& item : cases) {
    if (!item.is_object()) continue;
    const auto& t = item.as_object();
    const std::string input = str(t, "input");
    SCOPED_TRACE("input: " + input + "  base: " + str(t, "base"));
    std::optional<Url> base;
    if (t.at("base").is_string()) {
      base = parse(str(t, "base"));
      ASSERT_TRUE(base.has_value());
    }
    const auto url = parse(input, base ? &*base : nullptr);
    ++checked;
    if (t.contains("failure")) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused";
      continue;
    }
    EXPECT_EQ(url->href(), str(t, "href"));
    EXPECT_EQ(url->protocol(), str(t, "protocol"));
    EXPECT_EQ(url->username(), str(t, "username"));
    EXPECT_EQ(url->password(), str(t, "password"));
    EXPECT_EQ(url->host(), str(t, "host"));
    EXPECT_EQ(url->hostname(), str(t, "hostname"));
    EXPECT_EQ(url->port(), str(t, "port"));
    EXPECT_EQ(url->pathname(), str(t, "pathname"));
    EXPECT_EQ(url->search(), str(t, "search"));
    EXPECT_EQ(url->hash(), str(t, "hash"));
    if (t.contains("origin")) {
      EXPECT_EQ(url->origin().serialize(), str(t, "origin"));
    }
    if (t.contains("searchParams")) {
      const std::string query = url->query().value_or("");
      EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(query)), str(t, "searchParams"));
    }
    // The serialisation is a fixed point: parsing it again changes nothing.
    const auto again = parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
  }
  EXPECT_GT(checked, 800);
}

TEST(UrlConformance, TurnsHostsIntoAscii) {
  const auto cases = load_wpt("toascii.json");
  ASSERT_GT(cases.size(), 50u) << "conformance vectors missing at " << testing::wpt_path("toascii.json");
  for (const auto& item : cases) {
    if (!item.is_object()) continue;
    const auto& t = item.as_object();
    const std::string input = str(t, "input");
    SCOPED_TRACE("host: " + input);
    const auto url = parse("https://" + input + "/x");
    if (t.at("output").is_null()) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused";
      continue;
    }
    EXPECT_EQ(url->hostname(), str(t, "output"));
    EXPECT_EQ(url->pathname(), "/x");
  }
}

TEST(UrlConformance, PercentEncodesQueryAndFragmentAsUtf8) {
  const auto cases = load_wpt("percent-encoding.json");
  ASSERT_GT(cases.size(), 3u) << "conformance vectors missing at " << testing::wpt_path("percent-encoding.json");
  for (const auto& item : cases) {
    if (!item.is_object()) continue;
    const auto& t = item.as_object();
    const std::string input = str(t, "input");
    const std::string expected = str(t.at("output").as_object(), "utf-8");
    SCOPED_TRACE("input: " + input);
    const auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    if (!url) {
      ADD_FAILURE() << "refused";
      continue;
    }
    EXPECT_EQ(url->search(), "?" + expected);
    EXPECT_EQ(url->hash(), "#" + expected);
  }
}

}  // namespace
}  // namespace tovek::url
