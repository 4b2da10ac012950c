// The Windows shell's own conversions: the window placement against the state file's record, and the
// hand-off a second start sends.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "shell_windows/single_instance.h"
#include "shell_windows/window_placement.h"
#include "windows/support.h"

namespace tovek::shell_windows {
namespace {

// What WS_OVERLAPPEDWINDOW adds at 96 dpi on a common theme; any frame works the same way.
constexpr RECT kFrame{-8, -31, 8, 8};

TEST(WindowPlacement, TheRecordRoundTripsThroughThePlacementAtEachScale) {
  const shell::WindowGeometry cases[] = {
      {1200, 820, 0, 0, false},
      {900, 700, 40, 30, false},
      {420, 560, -1600, 200, true},  // a screen left of the primary one, maximized
  };
  for (UINT dpi : {96u, 144u, 192u}) {
    for (const auto& geometry : cases) {
      const WINDOWPLACEMENT placement = placement_from_geometry(geometry, kFrame, dpi);
      EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_HIDE));  // never shown by the restore itself
      EXPECT_EQ(geometry_from_placement(placement, kFrame, dpi), geometry) << dpi << " " << geometry.width;
    }
  }
}

TEST(WindowPlacement, AMaximizedOrMinimizedToMaximizedWindowIsRememberedMaximized) {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  placement.rcNormalPosition = {10, 20, 10 + 916, 20 + 739};
  placement.showCmd = SW_SHOWMAXIMIZED;
  EXPECT_TRUE(geometry_from_placement(placement, kFrame, 96).maximized);
  placement.showCmd = SW_SHOWMINIMIZED;
  EXPECT_FALSE(geometry_from_placement(placement, kFrame, 96).maximized);
  placement.flags = WPF_RESTORETOMAXIMIZED;
  EXPECT_TRUE(geometry_from_placement(placement, kFrame, 96).maximized);
  placement.showCmd = SW_SHOWNORMAL;
  const auto normal = geometry_from_placement(placement, kFrame, 96);
  EXPECT_EQ(normal, (shell::WindowGeometry{900, 700, 10, 20, false}));
}

TEST(WindowState, TheFileIsWrittenWholeAndABrokenOneGivesNothing) {
  windows_test::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  EXPECT_FALSE(read_window_state(data).has_value());
  ASSERT_TRUE(write_window_state(data, {1000, 640, 5, 6, true}).has_value());
  EXPECT_EQ(read_window_state(data), (shell::WindowGeometry{1000, 640, 5, 6, true}));
  windows_test::write_text(data / ".window-state.json", "{\"main\":{\"width\":0,\"height\":10}}");
  EXPECT_FALSE(read_window_state(data).has_value());
}

TEST(HandOff, ArgumentsTravelAsAJsonArrayAndAnythingElseIsRefused) {
  const std::vector<std::string> args = {"tovek://open?to=/app/x", "ä \"quoted\"", ""};
  EXPECT_EQ(decode_hand_off(encode_hand_off(args)), args);
  EXPECT_EQ(decode_hand_off("[]"), std::vector<std::string>{});
  for (const char* bad : {"", "{}", "[1]", "[\"a\",null]", "[\"a\"", "\"a\""}) {
    EXPECT_FALSE(decode_hand_off(bad).has_value()) << bad;
  }
  const std::string payload = encode_hand_off(args);
  COPYDATASTRUCT data{};
  data.dwData = kHandOffTag;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = const_cast<char*>(payload.data());
  EXPECT_EQ(received_hand_off(data), args);
  data.dwData = kHandOffTag + 1;  // someone else's copy-data message
  EXPECT_FALSE(received_hand_off(data).has_value());
}

}  // namespace
}  // namespace tovek::shell_windows
