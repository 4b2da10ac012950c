#include "policy/app_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace tovek::policy {
namespace {

url::Url app() { return *url::parse("https://app.tovek.com/"); }

TEST(AppPaths, SafePath) {
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"/app", true},
      {"/projects/42?tab=files#top", true},
      {"/a b", true},
      {"/\xC3\xBC", true},  // ü
      {"/a\xC2\xA0"
       "b",
       true},  // U+00A0 is not a control character
      {"", false},
      {"app", false},
      {" /app", false},
      {"//evil.example/x", false},
      {"/a\\b", false},
      {"/\\evil.example", false},
      {"/next?to=https://evil.example", false},
      {"/a\tb", false},
      {"/a\nb", false},
      {std::string("/a\0b", 4), false},
      {"/a\x7f", false},
      {"/a\xC2\x85", false},  // U+0085
      {"/a\xC2\x9F", false},  // U+009F
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_app_path(path), safe) << path;
}

TEST(AppPaths, JoinFallsBackToApp) {
  const std::pair<std::string, std::string> cases[] = {
      {"/projects?x=1#f", "https://app.tovek.com/projects?x=1#f"},
      {"/app", "https://app.tovek.com/app"},
      {"//evil.example/x", "https://app.tovek.com/app"},
      {"/a\\b", "https://app.tovek.com/app"},
      {"/x?u=https://evil.example", "https://app.tovek.com/app"},
      {"relative", "https://app.tovek.com/app"},
      {"", "https://app.tovek.com/app"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(join_app_path(app(), path).href(), expected) << path;

  // Against an application URL with a path of its own, an app path still starts at the root.
  EXPECT_EQ(join_app_path(*url::parse("https://app.tovek.com/base/index.html"), "/x").href(),
            "https://app.tovek.com/x");
}

TEST(AppPaths, JoinCutsTo300Characters) {
  const std::string ascii = "/" + std::string(400, 'a');
  EXPECT_EQ(join_app_path(app(), ascii).pathname(), "/" + std::string(299, 'a'));

  std::string wide = "/";
  for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";  // é, two bytes each
  std::string expected = "/";
  for (int i = 0; i < 299; ++i) expected += "%C3%A9";
  EXPECT_EQ(join_app_path(app(), wide).pathname(), expected);
}

TEST(AppPaths, InAppTarget) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"https://app.tovek.com/p?q=1", "https://app.tovek.com/p?q=1"},
      {" https://app.tovek.com:443/p ", "https://app.tovek.com/p"},
      {"http://app.tovek.com/p", std::nullopt},
      {"https://evil.example/p", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"/projects", "https://app.tovek.com/projects"},
      {"  /projects  ", "https://app.tovek.com/projects"},
      {"//evil.example/p", std::nullopt},
      {"/a\\b", std::nullopt},
      {"projects", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    std::optional<std::string_view> input;
    if (text) input = *text;
    auto result = resolve_in_app_target(app(), input);
    ASSERT_EQ(result.has_value(), expected.has_value()) << text.value_or("(absent)");
    if (result) {
      EXPECT_EQ(result->href(), *expected);
    }
  }
}

}  // namespace
}  // namespace tovek::policy
