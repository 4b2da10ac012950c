#include "policy/app_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_config/build_config.h"
#include "core/diagnostics.h"

namespace tovek::policy {
namespace {

TEST(AppUrl, DefaultIsTheBuildSetting) {
  EXPECT_EQ(default_app_url().href(), build_config::kDefaultAppUrl);
  EXPECT_EQ(choose_app_url(std::nullopt).href(), default_app_url().href());
}

TEST(AppUrl, OverrideOrDefaultAndNeverAMessage) {
  std::vector<std::string> lines;
  core::set_diagnostics_sink([&](std::string_view line) { lines.emplace_back(line); });

  struct Case {
    std::string raw;
    std::string expected;  // empty: the default
  };
  const Case cases[] = {
      {"  http://127.0.0.1:5173  ", "http://127.0.0.1:5173/"},
      {"https://example.com", "https://example.com/"},
      {"\t\nhttps://Example.COM/app?x=1\r\n", "https://example.com/app?x=1"},
      {"\xC2\xA0https://example.com/\xE3\x80\x80", "https://example.com/"},  // no-break and ideographic space
      {"http://[::1]:8080/path", "http://[::1]:8080/path"},
      {"", ""},
      {"   ", ""},
      {"ftp://example.com/", ""},
      {"file:///tmp/app", ""},
      {"ws://example.com/", ""},
      {"https:", ""},
      {"tovek:", ""},
      {"mailto:someone@example.com", ""},
      {"not a url", ""},
      {"/relative/path", ""},
      {"https://exa mple.com/", ""},
      {"https://example.com/\xFF", ""},  // not valid UTF-8
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected.empty() ? default_app_url().href() : c.expected;
    EXPECT_EQ(choose_app_url(c.raw).href(), expected) << "raw: " << c.raw;
  }
  core::set_diagnostics_sink({});
  EXPECT_TRUE(lines.empty());
}

TEST(AppUrl, ReadsTheEnvironment) {
  ::setenv("TOVEK_APP_URL", " http://localhost:5173 ", 1);
  EXPECT_EQ(app_url_from_environment().href(), "http://localhost:5173/");
  ::setenv("TOVEK_APP_URL", "ftp://localhost/", 1);
  EXPECT_EQ(app_url_from_environment().href(), default_app_url().href());
  ::unsetenv("TOVEK_APP_URL");
  EXPECT_EQ(app_url_from_environment().href(), default_app_url().href());
}

}  // namespace
}  // namespace tovek::policy
