#include "policy/app_url.h"

#include <gtest/gtest.h>

#include <optional>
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

TEST(AppUrl, OverrideOrDefaultWithTheReason) {
  std::vector<std::string> lines;
  core::set_diagnostics_sink([&](std::string_view line) { lines.emplace_back(line); });

  struct Case {
    std::string raw;
    std::string expected;  // empty: the default
    std::string reason;    // empty: none given
  };
  const Case cases[] = {
      {"  http://127.0.0.1:5173  ", "http://127.0.0.1:5173/", ""},
      {"https://example.com", "https://example.com/", ""},
      {"\t\nhttps://Example.COM/app?x=1\r\n", "https://example.com/app?x=1", ""},
      {"\xC2\xA0https://example.com/\xE3\x80\x80", "https://example.com/", ""},  // no-break and ideographic space
      {"http://[::1]:8080/path", "http://[::1]:8080/path", ""},
      {"", "", ""},
      {"   ", "", ""},
      {"ftp://example.com/", "", "not an http or https URL"},
      {"file:///tmp/app", "", "not an http or https URL"},
      {"ws://example.com/", "", "not an http or https URL"},
      {"https:", "", "not a URL"},
      {"tovek:", "", "not an http or https URL"},
      {"mailto:someone@example.com", "", "not an http or https URL"},
      {"not a url", "", "not a URL"},
      {"/relative/path", "", "not a URL"},
      {"https://exa mple.com/", "", "not a URL"},
      {"https://example.com/\xFF", "", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected.empty() ? default_app_url().href() : c.expected;
    const AppUrlChoice choice = choose_app_url_explained(c.raw);
    EXPECT_EQ(choice.url.href(), expected) << "raw: " << c.raw;
    EXPECT_EQ(choice.ignored_because.value_or(""), c.reason) << "raw: " << c.raw;
    EXPECT_EQ(choose_app_url(c.raw).href(), expected) << "raw: " << c.raw;
  }
  core::set_diagnostics_sink({});
  EXPECT_TRUE(lines.empty());  // choosing is quiet; reading the environment speaks
}

TEST(AppUrl, ReadsTheEnvironmentAndSaysWhatItDidNotTake) {
  std::vector<std::string> lines;
  core::set_diagnostics_sink([&](std::string_view line) { lines.emplace_back(line); });
  const std::string build_origin = default_app_url().origin().serialize();
  struct Case {
    std::optional<std::string> value;
    std::string expected;  // empty: the default
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {" http://localhost:5173 ",
       "http://localhost:5173/",
       {"TOVEK_APP_URL names another origin; host commands stay limited to " + build_origin}},
      {default_app_url().href() + "elsewhere?x=1", default_app_url().href() + "elsewhere?x=1", {}},
      {"ftp://user:secret@localhost/", "", {"ignoring TOVEK_APP_URL: not an http or https URL"}},
      {"", "", {}},
      {std::nullopt, "", {}},
  };
  for (const Case& c : cases) {
    lines.clear();
    if (c.value) {
      ::setenv("TOVEK_APP_URL", c.value->c_str(), 1);
    } else {
      ::unsetenv("TOVEK_APP_URL");
    }
    const std::string expected = c.expected.empty() ? default_app_url().href() : c.expected;
    EXPECT_EQ(app_url_from_environment().href(), expected) << c.value.value_or("(unset)");
    EXPECT_EQ(lines, c.lines) << c.value.value_or("(unset)");
  }
  ::unsetenv("TOVEK_APP_URL");
  core::set_diagnostics_sink({});
}

}  // namespace
}  // namespace tovek::policy
