#include "policy/frame_navigation.h"

#include <gtest/gtest.h>

#include <string>

namespace tovek::policy {
namespace {

NavigationContext context_for(std::string_view app_url) {
  return {*url::parse(app_url), {"tovek.com", "www.tovek.com"}};
}

TEST(FrameNavigation, AFrameLoadsWhatTheMainFrameWouldAndStartsNothing) {
  const auto context = context_for("http://localhost:5173/");
  struct Case {
    const char* target;
    Verdict main;
    SideEffect main_effect;
    Verdict frame;  // a subframe, and a frame not known, alike
  };
  const Case cases[] = {
      {"https://www.tovek.com/pricing", Verdict::cancel, SideEffect::open_external, Verdict::cancel},
      {"http://tovek.com/", Verdict::cancel, SideEffect::open_external, Verdict::cancel},
      {"mailto:someone@example.com", Verdict::cancel, SideEffect::open_external, Verdict::cancel},
      {"tel:+4100000000", Verdict::cancel, SideEffect::open_external, Verdict::cancel},
      {"http://localhost:5173/auth/google?next=/app", Verdict::cancel, SideEffect::start_sign_in, Verdict::cancel},
      {"https://localhost/app", Verdict::cancel, SideEffect::navigate_main, Verdict::cancel},
      {"http://localhost:5173/app", Verdict::allow, SideEffect::none, Verdict::allow},
      {"https://accounts.example.net/sign-in", Verdict::allow, SideEffect::none, Verdict::allow},
      {"https://localhost:8443/x", Verdict::allow, SideEffect::none, Verdict::allow},
      {"about:blank", Verdict::allow, SideEffect::none, Verdict::allow},
      {"ftp://files.example.com/a", Verdict::cancel, SideEffect::none, Verdict::cancel},
  };
  for (const auto& c : cases) {
    const auto target = *url::parse(c.target);
    const Decision main = decide_frame_navigation(context, target, Frame::main);
    EXPECT_EQ(main, decide_navigation(context, target)) << c.target;
    EXPECT_EQ(main.verdict, c.main) << c.target;
    EXPECT_EQ(main.effect, c.main_effect) << c.target;
    EXPECT_EQ(needs_main_frame(main), c.main_effect != SideEffect::none) << c.target;
    for (const Frame frame : {Frame::sub, Frame::unknown}) {
      const Decision d = decide_frame_navigation(context, target, frame);
      EXPECT_EQ(d.verdict, c.frame) << c.target;
      EXPECT_EQ(d.effect, SideEffect::none) << c.target;
      EXPECT_FALSE(d.target) << c.target;
    }
  }
}

TEST(FrameNavigation, OnlyTheTopLevelDestinationIsTheMainFrame) {
  EXPECT_EQ(frame_of_destination("document"), Frame::main);
  for (const char* nested : {"iframe", "frame", "object", "embed"}) EXPECT_EQ(frame_of_destination(nested), Frame::sub);
  for (const char* other : {"", "empty", "image", "Document", "document "}) {
    EXPECT_EQ(frame_of_destination(other), Frame::unknown) << other;
  }
  EXPECT_EQ(frame_of_destination(std::nullopt), Frame::unknown);
}

TEST(FrameNavigation, AHeldAddressCarriesItsTargetWhole) {
  for (const char* text : {"https://www.tovek.com/pricing?plan=a&b=c#top", "mailto:a@example.com?subject=Hi%20there",
                           "http://localhost:5173/auth/google?next=%2Fapp&x=%26", "tel:+41 00"}) {
    const auto target = *url::parse(text);
    const std::string held = held_navigation_uri(target);
    EXPECT_TRUE(held.starts_with("tovek-held://localhost/?target=")) << held;
    const auto back = held_navigation_target(held);
    ASSERT_TRUE(back) << held;
    EXPECT_EQ(back->href(), target.href());
  }
  for (const char* other :
       {"tovek-held://localhost/", "tovek-held://other/?target=mailto:a", "https://localhost/?target=mailto:a",
        "tovek-held://localhost/?t=mailto:a", "tovek-held://localhost/?target=%20"}) {
    EXPECT_FALSE(held_navigation_target(other)) << other;
  }
}

}  // namespace
}  // namespace tovek::policy
