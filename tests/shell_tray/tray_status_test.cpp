// What the tray says of the agent, when it tells the user the account is working here, and the login
// start entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "build_config/build_config.h"
#include "shell/app/autostart.h"
#include "shell/tray/quiet_period.h"
#include "shell/tray/tray_status.h"
#include "support/temp_folder.h"

namespace tovek::shell {
namespace {

TEST(TrayStatus, EachStateHasItsWordsAndOverlay) {
  struct Case {
    AgentFacts facts;
    std::string words;
    std::string overlay;
  };
  const Case cases[] = {
      {{}, "Not paired: your Tovek account cannot use this computer", ""},
      // A pause outweighs the connection, and a working connection a key said to be damaged earlier.
      {{true, true, true, false, {}},
       "Paused: your Tovek account cannot run commands on this computer",
       "media-playback-pause"},
      {{true, false, true, true, {}},
       "Connected: your Tovek account can run commands on this computer",
       "emblem-default"},
      {{true, false, false, false, {}}, "Offline: connecting to Tovek\u2026", "network-offline"},
      {{true, false, false, true, {}},
       "Key problem: this computer's device key cannot be used; forget this computer and pair it again",
       "dialog-error"},
      {{true, false, true, false, {"sleep 3"}}, "running: sleep 3", "media-playback-start"},
      {{true, false, true, false, {"sleep 3\nuname -a", "cat ~/notes", "ls"}},
       "running: sleep 3 uname -a (and 2 more)",
       "media-playback-start"},
  };
  for (const Case& c : cases) {
    const TrayStatusView view = tray_status_view(c.facts);
    EXPECT_EQ(view.words, c.words);
    EXPECT_EQ(view.overlay_name, c.overlay) << c.words;
    EXPECT_EQ(view.overlay_pixmaps.empty(), c.overlay.empty()) << c.words;
    for (const IconPixmap& p : view.overlay_pixmaps) {
      EXPECT_EQ(p.argb.size(), static_cast<std::size_t>(p.width * p.height * 4));
      EXPECT_EQ(p.argb[0], 0) << "the top left corner stays clear for the icon";
    }
  }
  // Without the device agent the tooltip has only its title.
  EXPECT_EQ(tray_status_view(std::nullopt).words, "");
}

TEST(TrayStatus, ALongCommandIsShortenedOnACharacterBoundary) {
  const std::string command = "echo " + std::string(60, 'x') + "\u00e9\u00e9";
  const std::string text = tray_status_view(AgentFacts{true, false, true, false, {command}}).words;
  EXPECT_EQ(text, "running: echo " + std::string(42, 'x') + "\u2026");
  EXPECT_EQ(shortened_for_tray("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
  EXPECT_EQ(shortened_for_tray("  ls  ", 10), "ls");
}

TEST(QuietPeriodTest, TellsAtTheFirstRequestAndAfterTenQuietMinutesOnly) {
  using namespace std::chrono_literals;
  QuietPeriod quiet;
  const auto t0 = QuietPeriod::Clock::time_point{} + 1000h;
  EXPECT_TRUE(quiet.tell_on_change(true, true, t0));             // the first of the run
  EXPECT_FALSE(quiet.tell_on_change(true, true, t0 + 1s));       // a second one beside it
  EXPECT_FALSE(quiet.tell_on_change(false, false, t0 + 20min));  // both end, after a long run
  EXPECT_FALSE(quiet.tell_on_change(true, true, t0 + 29min));    // nine minutes after the end
  EXPECT_FALSE(quiet.tell_on_change(false, false, t0 + 29min + 1s));
  EXPECT_TRUE(quiet.tell_on_change(true, true, t0 + 39min + 1s));  // ten quiet minutes
  EXPECT_FALSE(quiet.tell_on_change(false, false, t0 + 40min));
  // A request that ends before anyone looks still counts as having run.
  EXPECT_FALSE(quiet.tell_on_change(false, true, t0 + 45min));
  EXPECT_TRUE(quiet.tell_on_change(true, true, t0 + 55min));
}

TEST(Autostart, TheEntryStartsTheProgramHiddenAndIsValid) {
  const test_support::TempFolder config("autostart-test");
  const std::filesystem::path& home = config.path();
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  const std::filesystem::path entry = home / "autostart" / (std::string(build_config::kAppId) + ".desktop");
  // g_get_user_config_dir() reads the variable once, before this test may set it; the entry follows it.
  if (autostart_entry_file() != entry) GTEST_SKIP() << "the config folder was fixed before the test set it";

  EXPECT_FALSE(autostart_enabled());
  ASSERT_TRUE(set_autostart(true));
  EXPECT_TRUE(autostart_enabled());
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" --background\n"), std::string::npos) << text;
  const std::string validate = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(validate.c_str()), 0) << text;
  ASSERT_TRUE(set_autostart(false));
  EXPECT_FALSE(autostart_enabled());
  EXPECT_TRUE(set_autostart(false));  // already off: nothing to do, no failure
}

TEST(Autostart, APathWithSpacesIsQuotedForTheEntry) {
  const std::string text = autostart_entry_text("/opt/My Apps/tovek");
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/tovek\" --background\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace tovek::shell
