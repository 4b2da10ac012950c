/*
 * Pins down how notification text from a page is cleaned, escaped and turned into a request, and
 * which application id a toast is sent under. clean_text is tested alone first, then through
 * make_notification_request, which also passes the url to a resolver supplied by the caller. The
 * toast test stands apart and works on path text alone, with both kinds of separator.
 */
#include <string>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "shell/bridge/notification_request.h"

namespace tovek::shell::bridge {
namespace {

TEST(CleanText, CutsByCharactersBlanksControlsAndTrims) {
  struct Case {
    // A std::string, not a C string, because one input holds a NUL and needs its explicit length
    // of 3.
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // Literals are split after hex escapes because \x takes in every hex digit that follows, so
  // "\x7fb" would be a single escape. In the "ab  cd" case the cut to 3 leaves "ab ", and trimming
  // then gives "ab".
  const Case cases[] = {
      {"  hello  ", 120, "hello"},
      {"a\tb\rc\nd", 120, "a b c\nd"},
      {std::string("x\0y", 3), 120, "x y"},
      {"a\x7f"
       "b",
       120, "a b"},
      {"a\xc2\x85"
       "b\xc2\x9f"
       "c\xc2\xa0"
       "d",
       120,
       "a b c\xc2\xa0"
       "d"},  // C1 controls blank, NBSP kept inside
      {"\n\t \x01", 120, ""},
      {"\xe2\x80\x83spaced\xe3\x80\x80", 120, "spaced"},    // Unicode white space trims
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},  // characters, not bytes
      {"\xf0\x9f\x98\x80"
       "abc",
       2,
       "\xf0\x9f\x98\x80"
       "a"},
      {"ab  cd", 3, "ab"},  // cut first, then trim
      {"\xff"
       "a",
       120,
       "\xef\xbf\xbd"
       "a"},  // invalid UTF-8 is replaced
  };
  for (const auto& c : cases) EXPECT_EQ(clean_text(c.in, c.limit), c.out) << c.in;
  EXPECT_EQ(clean_text(std::string(200, 'a'), kTitleLimit), std::string(120, 'a'));
}

TEST(NotificationRequest, CleansEachFieldAndResolvesTheUrl) {
  // Records what the resolver was given, to tell a url it turned down from one it was not asked
  // about.
  std::optional<std::string> seen_url;
  const InAppResolver resolve = [&](std::optional<std::string_view> text) -> std::optional<std::string> {
    seen_url = text ? std::optional<std::string>(*text) : std::nullopt;
    if (text && *text == "/app/inbox") return "http://127.0.0.1:47801/app/inbox";
    return std::nullopt;
  };
  auto args = boost::json::parse(R"({"title":" Hi\t","body":"line1\nline2\r","tag":"  ","url":"/app/inbox"})");
  auto req = make_notification_request(args.as_object(), resolve);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->title, "Hi");
  EXPECT_EQ(req->body, "line1\nline2");
  EXPECT_EQ(req->tag, std::nullopt);
  EXPECT_EQ(req->url, "http://127.0.0.1:47801/app/inbox");

  // A url the resolver turns down costs the request only its link, and a null body becomes empty
  // text.
  args = boost::json::parse(R"({"title":"T","body":null,"tag":"group-1","url":"//evil.example/x"})");
  req = make_notification_request(args.as_object(), resolve);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->body, "");
  EXPECT_EQ(req->tag, "group-1");
  EXPECT_EQ(seen_url, "//evil.example/x");
  EXPECT_EQ(req->url, std::nullopt);

  // Control characters become blanks and blanks are trimmed, so these titles all end up empty,
  // which refuses the whole request.
  for (const char* title : {R"({"title":"   "})", R"({"title":"\u0001\t \u009f"})", R"({"title":""})"}) {
    auto refused = make_notification_request(boost::json::parse(title).as_object(), resolve);
    ASSERT_FALSE(refused.has_value()) << title;
    EXPECT_EQ(refused.error(), "empty_title");
  }
}

TEST(NotificationText, MarkupEscapes) {
  EXPECT_EQ(escape_markup(R"(<b>&"x'</b>)"), "&lt;b&gt;&amp;&quot;x&apos;&lt;/b&gt;");
}

// The last part must be exactly debug or release, with "target" one or two levels above it:
// target/x/release matches, target/a/b/release does not. An empty app id borrows PowerShell's
// whatever the directory.
TEST(ToastSenderIdentity, DevelopmentBuildDirectoriesBorrowPowerShell) {
  struct Case {
    const char* dir;
    const char* app_id;
    bool powershell;
  };
  const Case cases[] = {
      {R"(C:\src\tovek\target\debug)", "com.tovek.desktop", true},
      {R"(C:\src\tovek\target\x86_64-pc-windows-msvc\release)", "com.tovek.desktop", true},
      {"/home/me/tovek/target/release", "com.tovek.desktop", true},
      {"/home/me/tovek/target/x86_64-unknown-linux-gnu/debug", "com.tovek.desktop", true},
      {R"(C:/mixed\target/debug)", "com.tovek.desktop", true},
      {"target/debug", "com.tovek.desktop", true},
      {R"(C:\Program Files\Tovek)", "com.tovek.desktop", false},
      {"/opt/tovek/bin", "com.tovek.desktop", false},
      {"/home/me/target/a/b/release", "com.tovek.desktop", false},   // "target" too far up
      {"/home/me/tovek/target/Debug", "com.tovek.desktop", false},   // exact names only
      {"/home/me/tovek/target/debug/", "com.tovek.desktop", false},  // trailing separator: last part empty
      {"debug", "com.tovek.desktop", false},
      {"", "com.tovek.desktop", false},
      {"/opt/tovek/bin", "", true},
  };
  for (const auto& c : cases) {
    const auto id = toast_sender_identity(c.dir, c.app_id);
    EXPECT_EQ(id, c.powershell ? std::string(kPowerShellAppId) : std::string(c.app_id)) << c.dir;
  }
}

}  // namespace
}  // namespace tovek::shell::bridge
