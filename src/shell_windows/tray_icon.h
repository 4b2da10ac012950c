// The icon in the notification area (Shell_NotifyIconW) and its menu (TrackPopupMenu): show the window,
// pause the device on this computer (only with the device agent), quit. Its balloons carry the page's
// notifications, which Windows 10 and 11 show as toasts.
#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovek::shell_windows {

// The owner window receives this message for the icon's events, with the mouse message in LPARAM's low
// word, and WM_COMMAND with the item's command id for a menu choice.
inline constexpr UINT kTrayMessage = WM_APP + 1;

// The installer sends kQuitCommand to a running Tovek before it replaces or removes the program file.
enum TrayCommand : UINT { kShowCommand = 1001, kPauseCommand = 1002, kQuitCommand = 1003 };

struct TrayMenuItem {
  std::string id;  // "show", "pause-device", "quit"
  std::string label;
  bool checked = false;
  bool enabled = true;
};

// The menu item identifier of a command id; nothing for any other.
std::optional<std::string_view> tray_item_for_command(UINT command);

class TrayIcon {
 public:
  // Adds the icon with tooltip "Tovek"; the pause item only when `pause_mark` is given (its first mark).
  static std::expected<std::unique_ptr<TrayIcon>, std::string> add(HWND owner, HICON icon,
                                                                   std::optional<bool> pause_mark);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  bool has_pause_item() const { return has_pause_; }
  void set_pause_mark(bool paused);
  // The menu as built, read back from the system's menu.
  std::vector<TrayMenuItem> menu_items() const;
  // Opens the menu at the cursor (the context click).
  void open_menu();
  // A balloon with two lines of text; false when the system would not show it.
  bool show_balloon(std::wstring_view title, std::wstring_view body);

 private:
  TrayIcon(HWND owner, HMENU menu, bool has_pause) : owner_(owner), menu_(menu), has_pause_(has_pause) {}
  HWND owner_;
  HMENU menu_;
  bool has_pause_;
};

}  // namespace tovek::shell_windows
