#include "policy/navigation.h"

#include <gtest/gtest.h>

#include <string>

namespace tovek::policy {
namespace {

NavigationContext context_for(std::string_view app_url) {
  return {*url::parse(app_url), {"tovek.com", "www.tovek.com"}};
}

struct Case {
  std::string target;
  Verdict verdict;
  SideEffect effect;
  std::string effect_target;  // empty: the target itself (when there is an effect)
};

void check(const NavigationContext& context, const Case& c, bool new_window) {
  auto target = url::parse(c.target);
  ASSERT_TRUE(target) << c.target;
  const Decision d = new_window ? decide_new_window(context, *target) : decide_navigation(context, *target);
  EXPECT_EQ(d.verdict, c.verdict) << c.target;
  EXPECT_EQ(d.effect, c.effect) << c.target;
  if (c.effect == SideEffect::none) {
    EXPECT_FALSE(d.target) << c.target;
  } else {
    ASSERT_TRUE(d.target) << c.target;
    EXPECT_EQ(d.target->href(), c.effect_target.empty() ? target->href() : c.effect_target) << c.target;
  }
}

constexpr auto allow = Verdict::allow;
constexpr auto cancel = Verdict::cancel;
constexpr auto none = SideEffect::none;
constexpr auto external = SideEffect::open_external;
constexpr auto main_window = SideEffect::navigate_main;
constexpr auto sign_in = SideEffect::start_sign_in;

TEST(Navigation, ProductionOrigin) {
  const auto context = context_for("https://app.tovek.com/");
  const Case cases[] = {
      // Inert schemes.
      {"about:blank", allow, none, ""},
      {"data:text/html,hello", allow, none, ""},
      {"blob:https://app.tovek.com/2f9d7c1e", allow, none, ""},
      {"javascript:void(0)", allow, none, ""},
      // The built-in pages.
      {"tovek-local://localhost/index.html", allow, none, ""},
      {"tovek-local://localhost:8080/offline.html", allow, none, ""},
      {"http://tovek.localhost/index.html", allow, none, ""},
      {"https://tovek.localhost/offline.html", allow, none, ""},
      {"tovek-local://elsewhere/index.html", cancel, none, ""},
      // Handed to the desktop.
      {"mailto:team@example.com", cancel, external, ""},
      {"tel:+41441234567", cancel, external, ""},
      // Not for the window.
      {"ftp://example.com/file.txt", cancel, none, ""},
      {"file:///etc/passwd", cancel, none, ""},
      {"tovek://auth/app-callback?code=1", cancel, none, ""},
      {"ws://app.tovek.com/socket", cancel, none, ""},
      // The application itself.
      {"https://app.tovek.com/projects", allow, none, ""},
      {"https://app.tovek.com:443/projects", allow, none, ""},
      {"https://app.tovek.com/auth/google", cancel, sign_in, ""},
      {"https://app.tovek.com/auth/google?next=/projects", cancel, sign_in, ""},
      {"https://app.tovek.com/auth/google#top", cancel, sign_in, ""},
      {"https://app.tovek.com/auth/google/", allow, none, ""},
      {"https://app.tovek.com/auth/googlex", allow, none, ""},
      {"https://app.tovek.com/AUTH/GOOGLE", allow, none, ""},
      // The product's web site goes to the browser; everyone else loads inside.
      {"https://www.tovek.com/pricing", cancel, external, ""},
      {"https://tovek.com/", cancel, external, ""},
      {"https://WWW.Tovek.com/", cancel, external, ""},
      {"http://www.tovek.com/", cancel, external, ""},
      {"https://www.tovek.com:8443/", cancel, external, ""},
      {"https://accounts.google.com/o/oauth2/v2/auth", allow, none, ""},
      {"https://checkout.stripe.com/pay/cs_1", allow, none, ""},
      {"https://blog.tovek.com/", allow, none, ""},
      // No development rewrite for an https application.
      {"http://app.tovek.com/auth/google", allow, none, ""},
      {"http://tovek.localhost:8080/", allow, none, ""},
  };
  for (const Case& c : cases) check(context, c, false);
}

TEST(Navigation, DevelopmentRewrite) {
  const auto context = context_for("http://localhost:5173/");
  const Case cases[] = {
      {"https://localhost/x", cancel, main_window, "http://localhost:5173/x"},
      {"https://localhost/x?y=1#z", cancel, main_window, "http://localhost:5173/x?y=1#z"},
      {"https://localhost:5173/x", cancel, main_window, "http://localhost:5173/x"},
      {"https://localhost:8443/x", allow, none, ""},
      {"https://localhost/auth/google", cancel, main_window, "http://localhost:5173/auth/google"},
      {"http://localhost:5173/auth/google?x=1", cancel, sign_in, ""},
      {"http://localhost:5173/auth/google/", allow, none, ""},
      {"http://localhost:5173/app", allow, none, ""},
      {"https://www.tovek.com/", cancel, external, ""},
      {"https://example.org/", allow, none, ""},
  };
  for (const Case& c : cases) check(context, c, false);

  // Without a port, the rewritten copy has none either.
  const auto portless = context_for("http://127.0.0.1/");
  check(portless, {"https://127.0.0.1/x", cancel, main_window, "http://127.0.0.1/x"}, false);
  check(portless, {"https://127.0.0.1:8443/x", allow, none, ""}, false);
}

TEST(Navigation, NewWindowIsAlwaysDenied) {
  const auto context = context_for("https://app.tovek.com/");
  const Case cases[] = {
      {"https://app.tovek.com/docs/1", cancel, main_window, ""},
      {"https://app.tovek.com/auth/google", cancel, main_window, ""},
      {"https://example.org/article", cancel, external, ""},
      {"https://www.tovek.com/", cancel, external, ""},
      {"http://app.tovek.com/docs", cancel, external, ""},
      {"mailto:team@example.com", cancel, external, ""},
      {"tel:+41441234567", cancel, external, ""},
      {"file:///tmp/report.pdf", cancel, none, ""},
      {"about:blank", cancel, none, ""},
      {"javascript:alert(1)", cancel, none, ""},
      {"tovek-local://localhost/index.html", cancel, none, ""},
      {"ftp://example.com/", cancel, none, ""},
  };
  for (const Case& c : cases) check(context, c, true);
}

TEST(Navigation, ProductHostsComeFromTheBuild) {
  const auto context = NavigationContext::for_app(*url::parse("https://app.tovek.com/"));
  EXPECT_EQ(context.product_web_hosts[0], "tovek.com");
  EXPECT_EQ(context.product_web_hosts[1], "www.tovek.com");
}

}  // namespace
}  // namespace tovek::policy
