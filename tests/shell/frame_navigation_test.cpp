// Navigations of frames in a real main window, with the application and a foreign party on two loopback
// origins: a foreign frame and a frame nested in it try the product's web site, a mail link, the sign-in
// path and the development rewrite, and nothing opens, no sign-in starts and the window stays; the main
// frame's own navigations keep the whole navigation table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "shell/base/outside_open_budget.h"
#include "shell/window/frame_window_refusals.h"
#include "shell/window/main_frame_navigation.h"
#include "shell/window/navigation_effects.h"
#include "shell/window/new_window_requests.h"
#include "shell_bridge/page_server.h"
#include "web_view_fixture.h"

namespace tovek::shell {
namespace {

using bridge::testing::PageServer;
using testing::spin_until;

std::filesystem::path opened_file() { return std::filesystem::path(std::getenv("TOVEK_SESSION_ROOT")) / "opened.txt"; }

// What the stand-in system opener was given, one URL a line.
std::vector<std::string> opened() {
  std::vector<std::string> lines;
  std::ifstream in(opened_file());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Given in a frame: navigate this frame (or its nested one) to `to`, in the way `how` says; "arm-<how>"
// does it on the next press of the frame's button instead.
const char* const kFrameScript = R"(<script>
function act(how, to) {
  if (how === 'link') {
    const a = document.createElement('a'); a.href = to; document.body.appendChild(a); a.click();
  } else if (how === 'form') {
    const f = document.createElement('form'); f.method = 'get'; f.action = to; document.body.appendChild(f); f.submit();
  } else if (how === 'top') {
    try { top.location.href = to; } catch (err) {}
  } else if (how === 'open') {
    window.open(to);
  } else if (how === 'open-200') {
    for (let i = 0; i < 200; i++) window.open(to);
  } else if (how === 'top-link' || how === 'top-form') {
    const el = document.createElement(how === 'top-link' ? 'a' : 'form');
    if (how === 'top-link') el.href = to; else { el.method = 'get'; el.action = to; }
    el.target = '_top'; document.body.appendChild(el);
    if (how === 'top-link') el.click(); else el.submit();
  } else {
    location.href = to;
  }
}
addEventListener('message', e => {
  const { to, how, nested } = e.data;
  if (nested) { document.querySelector('iframe').contentWindow.postMessage({ to, how }, '*'); return; }
  if (how.startsWith('arm-')) { window.onpress = () => act(how.slice(4), to); parent.postMessage('armed', '*'); return; }
  act(how, to);
});
</script>)";

// A click of the pointer at (x, y) of the window; the pointer moves on after it, since a move to where
// it already is never ends.
void click_at(int x, int y) {
  const std::string window =
      "$(xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " --name '^Tovek$')";
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " --sync " + std::to_string(x) + " " +
                         std::to_string(y) + " click 1 mousemove_relative --sync 7 7")
                            .c_str()),
            0);
}

class FrameNavigationTest : public testing::WebViewTest {
 protected:
  // Before anything asks the desktop for its handlers: web, mail and phone links go to a recorder.
  static void SetUpTestSuite() {
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path recorder = std::filesystem::path(std::getenv("TOVEK_SESSION_ROOT")) / "record-open.sh";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    std::ofstream(data / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n"
           "NoDisplay=true\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                                               "x-scheme-handler/https=recorder.desktop\n"
                                               "x-scheme-handler/mailto=recorder.desktop\n"
                                               "x-scheme-handler/tel=recorder.desktop\n";
    testing::WebViewTest::SetUpTestSuite();
  }

  void SetUp() override {
    std::filesystem::remove(opened_file());
    app_.add("/app",
             "<!doctype html><title>app</title><body style='margin:0'><iframe style='display:block;"
             "width:600px;height:200px;border:0' src='" +
                 foreign_.origin() +
                 "/frame'></iframe>"
                 "<button id=open style='display:block;width:300px;height:100px' "
                 "onclick='window.open(window.armed)'>open</button>"
                 "<script>addEventListener('message', e => { if (e.data === 'armed') window.frameArmed = true; });"
                 "</script>");
    app_.add("/app/next", "<!doctype html><title>next</title>");
    app_.add("/to-sign-in", "", "Location: " + app_.origin() + "/auth/google?via=redirect\r\n", "302 Found");
    // The frame's button opens whatever it was armed with: window.open on the user's click inside it.
    foreign_.add("/frame", std::string("<!doctype html><title>frame</title><body style='margin:0'>"
                                       "<button id=b style='width:300px;height:100px' "
                                       "onclick='window.onpress && window.onpress()'>press</button>"
                                       "<iframe src='/nested'></iframe>") +
                               kFrameScript);
    foreign_.add("/nested", std::string("<!doctype html><title>nested</title><body>") + kFrameScript);
    foreign_.add("/elsewhere", "<!doctype html><title>elsewhere</title>");
    foreign_.add("/to-sign-in", "", "Location: " + app_.origin() + "/auth/google?via=frame-redirect\r\n", "302 Found");
    foreign_.add("/to-product", "", "Location: https://www.tovek.com/via-frame-redirect\r\n", "302 Found");

    set_navigation_observer([this](const NavigationDecided& d) { decided_.push_back(d); });
    core::set_diagnostics_sink([this](std::string_view line) {
      std::lock_guard lock(diagnostics_mutex_);
      diagnostics_.emplace_back(line);
    });
    set_sign_in_starter([this](Shell&, const url::Url& target) { sign_ins_.push_back(target.href()); });
    outside_open_budget() = OutsideOpenBudget();  // each test starts with the budget of a new program
    set_frame_window_refusals_quiet_period(std::chrono::milliseconds(50));
    build(app_.origin() + "/");
    gtk_widget_show_all(GTK_WIDGET(window_->gtk_window()));
    load_and_wait(app_.origin() + "/app");
  }

  void TearDown() override {
    set_navigation_observer({});
    set_sign_in_starter({});
    core::set_diagnostics_sink({});
    testing::WebViewTest::TearDown();
  }

  // Waits until the navigation to `target` (or, with `any_query`, to its path with whatever query a form
  // gave it) is decided for good, and returns that decision.
  NavigationDecided wait_decided(const std::string& target, bool any_query = false) {
    const std::string prefix = any_query ? target.substr(0, target.find('?')) : target;
    std::optional<NavigationDecided> found;
    EXPECT_TRUE(spin_until([&] {
      for (const auto& d : decided_) {
        const std::string href = d.target.href();
        if (any_query ? href.rfind(prefix, 0) == 0 : href == target) found = d;
      }
      return found.has_value();
    })) << target;
    decided_.clear();
    return found.value_or(NavigationDecided{*url::parse(target), policy::Frame::unknown, {}, false});
  }

  // Asks the foreign frame (or the frame nested in it) to navigate.
  void frame_goes(const std::string& to, const std::string& how, bool nested) {
    evaluate("document.querySelector('iframe').contentWindow.postMessage({ to: " + quote(to) + ", how: '" + how +
             "', nested: " + (nested ? "true" : "false") + " }, '*'); 'sent'");
  }

  // Arms the foreign frame's button with `how` to `to` and waits until the frame has it.
  void press_in_frame(const std::string& to, const std::string& how) {
    evaluate("window.frameArmed = false; 'reset'");
    frame_goes(to, "arm-" + how, false);
    ASSERT_TRUE(spin_until([&] { return evaluate("String(window.frameArmed)") == "true"; }));
  }

  static std::string quote(const std::string& text) { return "'" + text + "'"; }

  // The user's click in the window's own document, beside anything that acts on it, once the document has
  // seen it.
  void use_the_window() {
    evaluate("window.used = false; addEventListener('pointerdown', () => { window.used = true; }, true); 'ready'");
    click_at(450, 250);
    ASSERT_TRUE(spin_until([&] { return evaluate("String(window.used)") == "true"; }));
  }

  bool server_saw(const PageServer& server, const std::string& prefix) {
    for (const auto& r : server.requests()) {
      if (r.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // How many new windows to `origin` the lines say were refused (one line per burst).
  std::size_t refused_windows(const std::string& origin) const {
    static const std::regex line("refused ([0-9]+) new windows? that frames asked for: (.*)");
    std::lock_guard lock(diagnostics_mutex_);
    std::size_t refused = 0;
    for (const std::string& d : diagnostics_) {
      std::smatch m;
      if (std::regex_match(d, m, line) && m[2] == origin) refused += std::stoul(m[1]);
    }
    return refused;
  }

  // How many diagnostic lines were exactly `line`.
  int said(const std::string& line) const {
    std::lock_guard lock(diagnostics_mutex_);
    return static_cast<int>(std::count(diagnostics_.begin(), diagnostics_.end(), line));
  }

  PageServer app_;
  PageServer foreign_;
  mutable std::mutex diagnostics_mutex_;
  std::vector<std::string> diagnostics_;
  std::vector<NavigationDecided> decided_;
  std::vector<std::string> sign_ins_;
};

TEST_F(FrameNavigationTest, FramesOpenNothingStartNoSignInAndLeaveTheWindowWhereItIs) {
  const std::string rewrite = "https://127.0.0.1/rewritten";  // the development rewrite's target form
  const std::vector<std::string> targets = {"https://www.tovek.com/from-frame", "mailto:frame@example.com",
                                            app_.origin() + "/auth/google?from=frame", rewrite};
  for (const bool nested : {false, true}) {
    for (const std::string& target : targets) {
      for (const char* how : {"location", "link", "form"}) {
        frame_goes(target, how, nested);
        const NavigationDecided d = wait_decided(target, std::string_view(how) == "form");
        EXPECT_EQ(d.frame, policy::Frame::sub) << target << " " << how << (nested ? " nested" : "");
        EXPECT_EQ(d.decision.verdict, policy::Verdict::cancel) << target << " " << how;
        EXPECT_EQ(d.decision.effect, policy::SideEffect::none) << target << " " << how;
        EXPECT_TRUE(d.held) << target << " " << how;
      }
    }
  }
  // A foreign frame redirected to the sign-in path or the product's site: the redirect names the frame.
  for (const char* path : {"/to-sign-in", "/to-product"}) {
    frame_goes(foreign_.origin() + path, "location", false);
    const std::string target = std::string(path) == "/to-sign-in" ? app_.origin() + "/auth/google?via=frame-redirect"
                                                                  : "https://www.tovek.com/via-frame-redirect";
    const NavigationDecided d = wait_decided(target);
    EXPECT_EQ(d.frame, policy::Frame::sub) << path;
    EXPECT_EQ(d.decision.effect, policy::SideEffect::none) << path;
    EXPECT_FALSE(d.held) << path;
  }
  // Without the user, a foreign frame cannot move the window at all.
  frame_goes("https://www.tovek.com/top", "top", false);
  frame_goes("mailto:top@example.com", "top", false);
  frame_goes(foreign_.origin() + "/elsewhere", "location", false);
  wait_decided(foreign_.origin() + "/elsewhere");
  ASSERT_TRUE(spin_until([&] { return server_saw(foreign_, "/elsewhere"); }));

  // The main frame's own mail link, last: the one thing the opener was given.
  evaluate("location.href = 'mailto:control@example.com'; 'sent'");
  EXPECT_EQ(wait_decided("mailto:control@example.com").frame, policy::Frame::main);
  ASSERT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"mailto:control@example.com"}));
  EXPECT_TRUE(sign_ins_.empty());
  EXPECT_FALSE(server_saw(app_, "/auth/google"));
  EXPECT_FALSE(server_saw(app_, "/rewritten"));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app");
}

TEST_F(FrameNavigationTest, AFramesWindowOpenOpensNothingWithOrWithoutAClick) {
  const std::vector<std::string> targets = {"https://www.tovek.com/from-frame", "https://example.org/from-frame",
                                            "mailto:frame@example.com", app_.origin() + "/auth/google?from=iframe",
                                            app_.origin() + "/app?navigated-by-foreign-iframe"};
  for (const std::string& target : targets) {
    frame_goes(target, "open", false);
    frame_goes(target, "open", true);
    // The user's own click inside the frame, on a button that calls window.open.
    press_in_frame(target, "open");
    const std::string origin = url::parse(target)->origin().serialize();
    ASSERT_TRUE(spin_until([&] { return refused_windows(origin) >= 2; })) << target;
    click_at(150, 50);
    ASSERT_TRUE(spin_until([&] { return refused_windows(origin) >= 3; })) << target;
    EXPECT_EQ(refused_windows(origin), 3u) << target;
    std::lock_guard lock(diagnostics_mutex_);
    diagnostics_.clear();
  }
  // A frame's flood is told in one line.
  frame_goes("https://example.org/flood", "open-200", false);
  ASSERT_TRUE(spin_until([&] { return refused_windows("https://example.org") == 200; }));
  EXPECT_EQ(said("refused 200 new windows that frames asked for: https://example.org"), 1);
  // The main frame's own window.open, on the user's click, still follows the rule: last, so that it is
  // the one thing the opener was given.
  evaluate("window.armed = 'https://example.org/from-main'; 'armed'");
  click_at(150, 250);
  ASSERT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.org/from-main"}));
  EXPECT_TRUE(sign_ins_.empty());
  EXPECT_FALSE(server_saw(app_, "/auth/google"));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app");
  // And without a click it opens nothing outside; an application URL still loads in the window.
  evaluate("setTimeout(() => window.open('https://example.org/no-click'), 0); 'later'");
  ASSERT_TRUE(spin_until([&] {
    return said("dropped 1 outside opens (one per click or key press, at most 5 a minute without one)") == 1;
  }));
  const std::size_t from = events_.size();
  evaluate("setTimeout(() => window.open('/app/next'), 0); 'later'");
  ASSERT_TRUE(spin_until([&] { return loaded_since(from, app_.origin() + "/app/next"); }));
  EXPECT_EQ(opened().size(), 1u);
}

// A frame that runs no script (sandboxed) still counts as a frame: the user's click on a mail link in it
// is the frame's own and opens nothing.
TEST_F(FrameNavigationTest, AScriptlessFramesLinkOpensNothing) {
  foreign_.add("/mail-link",
               "<!doctype html><body style='margin:0'><a href='mailto:frame@example.com' "
               "style='display:block;width:300px;height:100px'>mail</a>");
  app_.add("/app/sandboxed",
           "<!doctype html><title>sandboxed</title><body style='margin:0'><iframe sandbox "
           "style='display:block;width:400px;height:150px;border:0' src='" +
               foreign_.origin() + "/mail-link'></iframe>");
  load_and_wait(app_.origin() + "/app/sandboxed");
  click_at(100, 50);
  const NavigationDecided d = wait_decided("mailto:frame@example.com");
  EXPECT_EQ(d.frame, policy::Frame::sub);
  EXPECT_EQ(d.decision.effect, policy::SideEffect::none);
  // Back in the window's own document (the script the test runs counts as the user's, as if on that press).
  use_the_window();
  evaluate("location.href = 'mailto:control@example.com'; 'sent'");
  ASSERT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"mailto:control@example.com"}));
}

// A frame's link or form aimed at the top is that frame's: it opens nothing and starts no sign-in, also
// on the user's click inside the frame (without one the engine does not let a frame of another origin
// move the top at all).
TEST_F(FrameNavigationTest, AFramesTopTargetedLinkOrFormIsTheFramesOwn) {
  for (const char* how : {"top-link", "top-form"}) {
    for (const std::string& target : {std::string("https://www.tovek.com/top"), app_.origin() + "/auth/google?top=1"}) {
      press_in_frame(target, how);
      click_at(150, 50);
      const NavigationDecided d = wait_decided(target, std::string_view(how) == "top-form");
      EXPECT_EQ(d.decision.effect, policy::SideEffect::none) << how << " " << target;
      EXPECT_EQ(d.decision.verdict, policy::Verdict::cancel) << how << " " << target;
    }
  }
  use_the_window();
  evaluate("location.href = 'mailto:control@example.com'; 'sent'");
  ASSERT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"mailto:control@example.com"}));
  EXPECT_TRUE(sign_ins_.empty());
}

TEST_F(FrameNavigationTest, TheMainFrameKeepsTheWholeTable) {
  // The product's site and mail go to the opener; the window stays.
  evaluate("location.href = 'https://www.tovek.com/pricing'; 'sent'");
  EXPECT_EQ(wait_decided("https://www.tovek.com/pricing").decision.effect, policy::SideEffect::open_external);
  // Each link is handed over on a thread of its own; one at a time keeps their order.
  ASSERT_TRUE(spin_until([&] { return opened().size() == 1; }));
  evaluate("location.href = 'tel:+41000000000'; 'sent'");
  EXPECT_EQ(wait_decided("tel:+41000000000").frame, policy::Frame::main);
  ASSERT_TRUE(spin_until([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://www.tovek.com/pricing", "tel:+41000000000"}));

  // The sign-in path starts the browser sign-in, directly and through a redirect, and never reaches the
  // server.
  evaluate("location.href = '/auth/google?next=%2Fapp'; 'sent'");
  EXPECT_EQ(wait_decided(app_.origin() + "/auth/google?next=%2Fapp").decision.effect,
            policy::SideEffect::start_sign_in);
  evaluate("location.href = '/to-sign-in'; 'sent'");
  const NavigationDecided redirected = wait_decided(app_.origin() + "/auth/google?via=redirect");
  EXPECT_EQ(redirected.frame, policy::Frame::main);
  EXPECT_FALSE(redirected.held);
  EXPECT_EQ(sign_ins_, (std::vector<std::string>{app_.origin() + "/auth/google?next=%2Fapp",
                                                 app_.origin() + "/auth/google?via=redirect"}));
  EXPECT_FALSE(server_saw(app_, "/auth/google"));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app");

  // The development rewrite moves the window to the application's own origin.
  const std::size_t from = events_.size();
  evaluate("location.href = 'https://127.0.0.1/app/next'; 'sent'");
  ASSERT_TRUE(spin_until([&] { return loaded_since(from, app_.origin() + "/app/next"); }));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app/next");

  // And a foreign page loads inside the window. When it sends the window to the sign-in path, the sign-in
  // starts without the query it chose: only the application's own page gives the sign-in its query.
  load_and_wait(foreign_.origin() + "/elsewhere");
  EXPECT_EQ(evaluate("document.title"), "elsewhere");
  sign_ins_.clear();
  evaluate("location.href = '" + app_.origin() + "/auth/google?next=%2Fevil'; 'sent'");
  wait_decided(app_.origin() + "/auth/google?next=%2Fevil");
  EXPECT_EQ(sign_ins_, (std::vector<std::string>{app_.origin() + "/auth/google"}));
}

TEST_F(FrameNavigationTest, TheUsersClickOnAMailLinkIsNotHeldAndStopsNothing) {
  app_.add("/slow", "slow answer", "Content-Type: text/plain\r\n", "200 OK", 1500);
  app_.add("/app/mail",
           "<!doctype html><title>mail</title><body style='margin:0'>"
           "<a id=mail href='mailto:user@example.com' style='display:block;width:200px;height:100px'>mail</a>");
  load_and_wait(app_.origin() + "/app/mail");
  evaluate("fetch('/slow').then(r => r.text(), e => 'stopped: ' + e).then(t => { window.slow = t; }); 'asked'");
  // A click of the pointer on the link: the engine marks it the user's own.
  const std::string window =
      "$(xdotool search --onlyvisible --pid " + std::to_string(::getpid()) + " --name '^Tovek$')";
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " --sync 100 50 click 1").c_str()), 0);
  const NavigationDecided d = wait_decided("mailto:user@example.com");
  EXPECT_EQ(d.frame, policy::Frame::main);
  EXPECT_FALSE(d.held);
  EXPECT_EQ(d.decision.effect, policy::SideEffect::open_external);
  ASSERT_TRUE(spin_until([&] { return opened() == std::vector<std::string>{"mailto:user@example.com"}; }));
  ASSERT_TRUE(spin_until([&] { return evaluate("String(window.slow)") != "undefined"; }));
  EXPECT_EQ(evaluate("window.slow"), "slow answer");
}

// A page without frames that sends its location to a mail or share link, builds such a link and clicks it
// by script, or submits a form to the product's site, while a request of its own is in flight: the link
// goes out and the request is not cut off.
TEST_F(FrameNavigationTest, AScriptsClickOrSubmitIsNotHeldAndStopsNothing) {
  app_.add("/slow", "slow answer", "Content-Type: text/plain\r\n", "200 OK", 1500);
  app_.add("/app/plain", "<!doctype html><title>plain</title><body>no frames here</body>");
  load_and_wait(app_.origin() + "/app/plain");
  const std::pair<std::string, std::string> cases[] = {
      {"mailto:location@example.com", "location.href = TO;"},
      {"https://www.tovek.com/location", "location.assign(TO);"},
      {"mailto:share@example.com",
       "const a = document.createElement('a'); a.href = TO; document.body.appendChild(a); a.click();"},
      {"https://www.tovek.com/share", "const a = document.createElement('a'); a.href = TO; a.click();"},
      {"https://www.tovek.com/form?",
       "const f = document.createElement('form'); f.method = 'get'; f.action = TO;"
       " document.body.appendChild(f); f.submit();"},
  };
  std::vector<std::string> expected;
  for (const auto& [to, how] : cases) {
    evaluate(
        "window.slow = undefined; fetch('/slow').then(r => r.text(), e => 'stopped: ' + e)"
        ".then(t => { window.slow = t; }); 'asked'");
    evaluate("setTimeout(() => { const TO = '" + to + "'; " + how + " }, 100); 'later'");
    const NavigationDecided d = wait_decided(to);
    EXPECT_EQ(d.frame, policy::Frame::main) << to;
    EXPECT_FALSE(d.held) << to;
    expected.push_back(to);
    ASSERT_TRUE(spin_until([&] { return opened() == expected; })) << to;
    ASSERT_TRUE(spin_until([&] { return evaluate("String(window.slow)") != "undefined"; }));
    EXPECT_EQ(evaluate("window.slow"), "slow answer") << to;
  }
}

// The same on the application page, which has a frame of another origin, once the user has used it: the
// main frame's own change of location to a web address is told by its document and decided at once; one to
// a mail or phone link is held, and stopped before it leaves the document. Either way its request survives.
TEST_F(FrameNavigationTest, AScriptsLocationChangeOnAPageWithFramesStopsNothing) {
  app_.add("/slow", "slow answer", "Content-Type: text/plain\r\n", "200 OK", 1500);
  use_the_window();
  struct Case {
    std::string to;
    policy::SideEffect effect;
    bool held;
  };
  const Case cases[] = {
      {"https://www.tovek.com/location", policy::SideEffect::open_external, false},
      {app_.origin() + "/auth/google?from=location", policy::SideEffect::start_sign_in, false},
      {"mailto:location@example.com", policy::SideEffect::open_external, true},
      {"tel:+41000000001", policy::SideEffect::open_external, true},
  };
  for (const auto& [to, effect, held] : cases) {
    evaluate(
        "window.slow = undefined; fetch('/slow').then(r => r.text(), e => 'stopped: ' + e)"
        ".then(t => { window.slow = t; }); 'asked'");
    evaluate("setTimeout(() => { location.href = '" + to + "'; }, 100); 'later'");
    const NavigationDecided d = wait_decided(to);
    EXPECT_EQ(d.frame, policy::Frame::main) << to;
    EXPECT_EQ(d.held, held) << to;
    EXPECT_EQ(d.decision.effect, effect) << to;
    ASSERT_TRUE(spin_until([&] { return evaluate("String(window.slow)") != "undefined"; }));
    EXPECT_EQ(evaluate("window.slow"), "slow answer") << to;
  }
  ASSERT_TRUE(spin_until([&] { return opened().size() == 3; }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://www.tovek.com/location", "mailto:location@example.com",
                                                "tel:+41000000001"}));
  EXPECT_EQ(sign_ins_, (std::vector<std::string>{app_.origin() + "/auth/google?from=location"}));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app");
}

// A foreign frame that moves the top with top.location on the user's click inside it: the engine lets it,
// the navigation is the top's, but the top's document did not start it, so it is the frame's. A mail link
// too: the press that started it went into the frame.
TEST_F(FrameNavigationTest, AFramesTopLocationOnAClickInItIsTheFramesOwn) {
  for (const std::string& target :
       {std::string("https://www.tovek.com/top-location"), app_.origin() + "/auth/google?top=location",
        std::string("mailto:top@example.com")}) {
    press_in_frame(target, "top");
    click_at(150, 50);
    const NavigationDecided d = wait_decided(target);
    EXPECT_EQ(d.frame, policy::Frame::sub) << target;
    EXPECT_TRUE(d.held) << target;
    EXPECT_EQ(d.decision.effect, policy::SideEffect::none) << target;
    EXPECT_EQ(d.decision.verdict, policy::Verdict::cancel) << target;
  }
  // The main frame's own, last: the one thing the opener was given.
  evaluate("location.href = 'https://www.tovek.com/control'; 'sent'");
  EXPECT_EQ(wait_decided("https://www.tovek.com/control").frame, policy::Frame::main);
  ASSERT_TRUE(spin_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://www.tovek.com/control"}));
  EXPECT_TRUE(sign_ins_.empty());
  EXPECT_FALSE(server_saw(app_, "/auth/google"));
  EXPECT_EQ(evaluate("location.href"), app_.origin() + "/app");
  // The top document's own mail link on the user's click in it opens.
  evaluate("document.getElementById('open').onclick = () => { location.href = 'mailto:own@example.com'; }; 'set'");
  click_at(150, 250);
  EXPECT_EQ(wait_decided("mailto:own@example.com").frame, policy::Frame::main);
  ASSERT_TRUE(spin_until([&] { return opened().size() == 2; }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://www.tovek.com/control", "mailto:own@example.com"}));
  // The shell's own load (as a deep link's) tells nothing through the page, and is the window's.
  ASSERT_TRUE(window_->load(*url::parse(app_.origin() + "/auth/google?from=shell")));
  const NavigationDecided own = wait_decided(app_.origin() + "/auth/google?from=shell");
  EXPECT_EQ(own.frame, policy::Frame::main);
  EXPECT_FALSE(own.held);
  EXPECT_EQ(sign_ins_, (std::vector<std::string>{app_.origin() + "/auth/google?from=shell"}));
}

TEST(NewWindowClick, MiddleOrCtrlOrShiftClicksOfTheUserOnly) {
  constexpr auto link = WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  EXPECT_TRUE(is_new_window_click(link, true, 2, 0));
  EXPECT_TRUE(is_new_window_click(link, true, 1, GDK_CONTROL_MASK));
  EXPECT_TRUE(is_new_window_click(link, true, 1, GDK_SHIFT_MASK | GDK_MOD2_MASK));
  EXPECT_FALSE(is_new_window_click(link, true, 1, 0));
  EXPECT_FALSE(is_new_window_click(link, true, 1, GDK_MOD1_MASK | GDK_MOD2_MASK));  // Alt, Num Lock
  EXPECT_FALSE(is_new_window_click(link, false, 2, GDK_CONTROL_MASK));              // page code's synthetic click
  EXPECT_FALSE(is_new_window_click(WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED, true, 1, GDK_CONTROL_MASK));
}

}  // namespace
}  // namespace tovek::shell
