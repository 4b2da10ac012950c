// The URL forms the program itself relies on: the application URL override, the stored gateway URL,
// the development rewrite of navigations, deep links of our own scheme, and hostile input.
#include <gtest/gtest.h>

#include <string>

#include "url/url.h"

namespace tovek::url {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: refused
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else if (!url) {
      ADD_FAILURE() << "refused";
    } else {
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(ProgramUrls, ApplicationUrlOverride) {
  expect_cases({
      {"  http://127.0.0.1:5173  ", "http://127.0.0.1:5173/"},
      {"\thttp://localhost:47801/app\n", "http://localhost:47801/app"},
      {"https://App.Tovek.com", "https://app.tovek.com/"},
      {"ftp://files.example/", "ftp://files.example/"},
      {"http:", nullptr},
      {"https://", nullptr},
      {"not a url", nullptr},
      {"", nullptr},
  });
  // A file URL parses, but with an empty host, and a custom scheme without "//" has no host at all:
  // the application URL rule refuses both.
  const auto file = parse("file:///srv/app");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host_kind(), HostKind::empty);
  EXPECT_EQ(file->hostname(), "");
  const auto bare = parse("tovek:");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_host());
}

TEST(ProgramUrls, GatewayUrlNormalisation) {
  expect_cases({
      {" wss://GW.Tovek.COM:443/link?pair=1 ", "wss://gw.tovek.com/link?pair=1"},
      {"WSS://gw.example:8443", "wss://gw.example:8443/"},
      {"wss://gw.example/?", "wss://gw.example/?"},
  });
  const auto with_user = parse("wss://device@gw.example/");
  const auto with_password = parse("wss://:secret@gw.example/");
  const auto empty_userinfo = parse("wss://:@gw.example/");
  ASSERT_TRUE(with_user && with_password && empty_userinfo);
  EXPECT_TRUE(with_user->has_credentials());
  EXPECT_TRUE(with_password->has_credentials());
  EXPECT_FALSE(empty_userinfo->has_credentials());
  EXPECT_EQ(empty_userinfo->href(), "wss://gw.example/");

  // An empty fragment is still a fragment: hash() hides it, fragment() does not.
  const auto empty_fragment = parse("wss://gw.example/#");
  ASSERT_TRUE(empty_fragment);
  EXPECT_EQ(empty_fragment->hash(), "");
  EXPECT_EQ(empty_fragment->fragment(), "");
  EXPECT_FALSE(parse("wss://gw.example/")->fragment().has_value());
  EXPECT_EQ(parse("wss://gw.example/")->port_number(), 443);
}

// Development rewrite: an https target becomes http on the application URL's port. Whether the target
// names a port is read before the scheme changes, which may drop a port that is http's default.
std::optional<std::string> rewrite(std::string_view app_text, std::string_view target_text) {
  const auto app = parse(app_text);
  const auto target = parse(target_text);
  if (!app || !target) return std::nullopt;
  Url copy = *target;
  if (!copy.set_scheme("http")) return std::nullopt;
  if (!target->explicit_port() && !copy.set_port(app->explicit_port())) return std::nullopt;
  if (!copy.origin().same_origin(app->origin())) return std::nullopt;
  return copy.href();
}

TEST(ProgramUrls, DevelopmentRewriteOfNavigations) {
  EXPECT_EQ(rewrite("http://localhost:5173/", "https://localhost/x?q=1#top"), "http://localhost:5173/x?q=1#top");
  EXPECT_EQ(rewrite("http://localhost:5173/", "https://localhost:443/x"), "http://localhost:5173/x");
  EXPECT_EQ(rewrite("http://localhost/", "https://localhost/x"), "http://localhost/x");
  EXPECT_EQ(rewrite("http://localhost:5173/", "https://localhost:8443/x"), std::nullopt);
  EXPECT_EQ(rewrite("http://localhost:5173/", "https://localhost:80/x"), std::nullopt);
  EXPECT_EQ(rewrite("http://localhost/", "https://localhost:80/x"), "http://localhost/x");
  EXPECT_EQ(rewrite("http://localhost:5173/", "https://example.com/x"), std::nullopt);
}

TEST(ProgramUrls, SchemeSetterKeepsTheUrlSound) {
  struct SchemeCase {
    const char* url;
    const char* scheme;
    const char* href;  // nullptr: refused, URL unchanged
  };
  const SchemeCase cases[] = {
      {"https://h:80/p", "http", "http://h/p"},
      {"http://h/p", "WS:ignored", "ws://h/p"},
      {"https://h/", "tovek", nullptr},
      {"tovek://AUTH/x", "https", nullptr},
      {"tovek://AUTH/x", "other+scheme", "other+scheme://AUTH/x"},
      {"http://u@h/", "file", nullptr},
      {"http://h:8080/", "file", nullptr},
      {"file:///x", "http", nullptr},
      {"http://h/", "1http", nullptr},
      {"http://h/", "ht tp", nullptr},
      {"http://h/", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " <- " + c.scheme);
    auto url = parse(c.url);
    ASSERT_TRUE(url);
    const std::string before = url->href();
    EXPECT_EQ(url->set_scheme(c.scheme), c.href != nullptr);
    EXPECT_EQ(url->href(), c.href ? c.href : before);
  }
}

TEST(ProgramUrls, PortSetterFollowsBrowsers) {
  auto url = parse("http://h/p");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->set_port(std::string_view("8080abc")));
  EXPECT_EQ(url->href(), "http://h:8080/p");
  EXPECT_FALSE(url->set_port(std::string_view("abc")));
  EXPECT_FALSE(url->set_port(std::string_view("65536")));
  EXPECT_EQ(url->port(), "8080");
  EXPECT_TRUE(url->set_port(std::string_view("80")));
  EXPECT_EQ(url->href(), "http://h/p");
  EXPECT_TRUE(url->set_port(uint16_t{9}));
  EXPECT_TRUE(url->set_port(std::string_view("")));
  EXPECT_EQ(url->port_number(), 80);
  for (const char* no_port : {"file:///x", "mailto:a@b", "sc:///x"}) {
    auto other = parse(no_port);
    ASSERT_TRUE(other) << no_port;
    EXPECT_FALSE(other->set_port(uint16_t{1})) << no_port;
  }
}

TEST(ProgramUrls, QueryAndFragmentSetters) {
  auto url = parse("https://h/p?old#frag");
  ASSERT_TRUE(url);
  url->set_query(form_urlencoded_serialize({{"app_challenge", "a b/c"}, {"app_callback", "tovek"}}));
  url->set_fragment(std::nullopt);
  EXPECT_EQ(url->href(), "https://h/p?app_challenge=a+b%2Fc&app_callback=tovek");
  url->set_query("x y#'z");  // raw text is escaped as the parser would
  url->set_fragment("f g");
  EXPECT_EQ(url->href(), "https://h/p?x%20y%23%27z#f%20g");
  url->set_query(std::nullopt);
  url->set_fragment("");
  EXPECT_EQ(url->href(), "https://h/p#");
  EXPECT_EQ(parse(url->href())->href(), url->href());
}

TEST(ProgramUrls, DeepLinksOfOurOwnScheme) {
  const auto link = parse("tovek://AUTH/callback?code=a%2Bb&state=xyz&code=second#done");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->hostname(), "AUTH");  // opaque hosts keep their case
  EXPECT_EQ(link->host_kind(), HostKind::opaque);
  EXPECT_EQ(link->pathname(), "/callback");
  EXPECT_EQ(link->origin().serialize(), "null");
  const auto pairs = form_urlencoded_parse(link->query().value_or(""));
  EXPECT_EQ(form_urlencoded_get(pairs, "code"), "a+b");
  EXPECT_EQ(form_urlencoded_get(pairs, "state"), "xyz");
}

TEST(ProgramUrls, OriginsCompareWithEffectivePorts) {
  const Origin app = parse("https://app.tovek.com/app")->origin();
  EXPECT_EQ(app.serialize(), "https://app.tovek.com");
  EXPECT_TRUE(app.same_origin(Origin::make_tuple("https", "app.tovek.com", 443)));
  EXPECT_TRUE(Origin::make_tuple("https", "app.tovek.com", 443).same_origin(app));
  EXPECT_EQ(Origin::make_tuple("https", "app.tovek.com", 443).serialize(), "https://app.tovek.com");
  EXPECT_TRUE(app.same_origin(parse("https://user:pw@APP.tovek.com:443/other?x#y")->origin()));
  for (const char* other : {"http://app.tovek.com/", "https://app.tovek.com:8443/", "https://www.tovek.com/",
                            "https://app.tovek.com.evil.example/", "wss://app.tovek.com/"}) {
    EXPECT_FALSE(app.same_origin(parse(other)->origin())) << other;
  }
  const Origin opaque = parse("data:text/html,hi")->origin();
  EXPECT_TRUE(opaque.opaque);
  EXPECT_FALSE(opaque.same_origin(opaque));
  EXPECT_FALSE(parse("file:///x")->origin().same_origin(parse("file:///x")->origin()));
  EXPECT_EQ(parse("blob:https://app.tovek.com/uuid")->origin().serialize(), "https://app.tovek.com");
}

// Host names need not fit DNS: labels longer than libidn2 accepts are converted all the same.
TEST(ProgramUrls, LongInternationalLabels) {
  std::string chinese, mixed;
  for (int i = 0; i < 40; ++i) chinese += "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
  for (int i = 0; i < 2; ++i) mixed += std::string(39, 'a') + "\xE4\xB8\xAD";
  EXPECT_EQ(domain_to_ascii(chinese),
            "xn--fiqaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa3716vbabbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(domain_to_ascii(mixed + ".Example"), "xn--" + std::string(78, 'a') + "-oo69jeb.example");
  EXPECT_EQ(domain_to_ascii(chinese, /*be_strict=*/true), std::nullopt);

  // Hyphens and symbols do not stop a long label from being split.
  std::string hyphens, snowmen;
  for (int i = 0; i < 30; ++i) hyphens += "ab-";
  for (int i = 0; i < 40; ++i) snowmen += "\xE2\x98\x83";  // U+2603
  EXPECT_EQ(domain_to_ascii(hyphens + "\xC3\xA9"), "xn--" + hyphens.substr(0, 89) + "--u4h");
  EXPECT_EQ(domain_to_ascii(snowmen + "a"), "xn--a-0xp" + std::string(39, 'a'));
}

TEST(ProgramUrls, HostileInputIsRefusedOrEscaped) {
  // Ill-formed UTF-8 reads as U+FFFD: escaped in paths, refused in hosts.
  EXPECT_EQ(parse("http://h/\xFF\xC3")->pathname(), "/%EF%BF%BD%EF%BF%BD");
  // One U+FFFD for each cut-off start of a sequence, one for each byte that can start none.
  EXPECT_EQ(parse("http://h/\xE2\x82x\xED\xA0\x80y\xF0\x9F\x98")->pathname(),
            "/%EF%BF%BDx%EF%BF%BD%EF%BF%BD%EF%BF%BDy%EF%BF%BD");
  EXPECT_FALSE(parse("http://\xFF/"));
  EXPECT_FALSE(parse(std::string_view("http://a\0b/", 11)));
  EXPECT_EQ(parse(std::string_view("sc:a\0b", 6))->pathname(), "a%00b");

  // Long inputs finish and stay bounded.
  std::string dots = "http://h/";
  for (int i = 0; i < 100000; ++i) dots += "../";
  EXPECT_EQ(parse(dots + "x")->href(), "http://h/x");
  std::string wide = "http://";
  for (int i = 0; i < 50000; ++i) wide += "\xC3\xA9";
  EXPECT_FALSE(parse(wide + "/"));  // too long to be a name
  std::string labels = "http://";
  for (int i = 0; i < 2000; ++i) labels += "\xC3\xA9-.";
  EXPECT_FALSE(parse(labels + "/"));
  std::string ascii_host = "http://" + std::string(100000, 'a') + "/";
  EXPECT_TRUE(parse(ascii_host));
}

}  // namespace
}  // namespace tovek::url
