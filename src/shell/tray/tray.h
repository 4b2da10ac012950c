// The icon in the desktop's notification area (a StatusNotifierItem through Ayatana AppIndicator) and
// its menu: show the window, pause the device on this computer, quit.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovek::shell {

inline constexpr std::string_view kTrayId = "tovek";
inline constexpr std::string_view kTrayTooltip = "Tovek";
inline constexpr std::string_view kShowItemLabel = "Show Tovek";
inline constexpr std::string_view kPauseItemLabel = "Pause Tovek on this computer";
inline constexpr std::string_view kQuitItemLabel = "Quit";

// The device agent's pause, as the tray sees it. Both run off the UI thread, one choice at a time in
// the order chosen, because storing the flag writes a file.
struct TrayPauseControl {
  // The stored paused flag.
  std::function<bool()> paused;
  // Sets the flag; a failure code when it could not be stored (the flag is in force regardless).
  std::function<std::optional<std::string>(bool)> set_paused;
};

struct TrayOptions {
  // A theme icon name or an absolute file path; empty for no icon.
  std::string icon;
  std::function<void()> show;
  std::function<void()> quit;
  // Present only with the device agent: then the menu has the pause item.
  std::optional<TrayPauseControl> pause;
  // Told whenever a notification-area host starts or stops showing the item.
  std::function<void(bool shown)> on_host_changed;
};

class Tray {
 public:
  // Builds the icon and its menu and puts it in the notification area. Fails (with a short text for the
  // diagnostic line) when the session has no notification-area host. UI thread only.
  static std::expected<std::shared_ptr<Tray>, std::string> build(TrayOptions options);

  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  bool has_pause_item() const;
  // Sets the pause item's mark without counting as a choice. UI thread only; nothing without the item.
  void set_pause_mark(bool paused);

  // A setter for the pause mark that may be called from any thread and after the tray is gone: the
  // mark is set on the UI thread.
  std::function<void(bool)> pause_mark_setter();

  // The menu item choices, by identifier ("show", "pause-device", "quit"); others are ignored.
  void choose(std::string_view item_id);

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::weak_ptr<Tray> self_;
};

}  // namespace tovek::shell
