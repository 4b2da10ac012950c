// The icon in the desktop's notification area (a StatusNotifierItem of our own on the session bus) and
// its menu: show the window, pause the device on this computer, quit, then the activity window and
// starting at login. A primary click on the icon toggles the window; the menu opens on the context click.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/translation.h"
#include "shell/tray/status_notifier_item.h"
#include "shell/tray/tray_status.h"

namespace tovek::shell {

inline constexpr std::string_view kTrayId = "tovek";
inline constexpr std::string_view kTrayTooltip = "Tovek";
// The menu's labels in English; the menu shows them translated (core/translation.h).
inline constexpr std::string_view kShowItemLabel = N_("Show Tovek");
inline constexpr std::string_view kPauseItemLabel = N_("Pause Tovek on this computer");
inline constexpr std::string_view kQuitItemLabel = N_("Quit");
inline constexpr std::string_view kActivityItemLabel = N_("Activity…");
inline constexpr std::string_view kLoginStartItemLabel = N_("Start Tovek at login");

// The device agent's pause, as the tray sees it. Both run off the UI thread, one choice at a time in
// the order chosen, because storing the flag writes a file.
struct TrayPauseControl {
  // The stored paused flag.
  std::function<bool()> paused;
  // Sets the flag; a failure code when it could not be stored (the flag is in force regardless).
  std::function<std::optional<std::string>(bool)> set_paused;
};

// Starting the program at login, as the tray's check item sees it. Both run off the UI thread, one
// choice at a time, because they read and write the desktop's autostart folder.
struct TrayLoginStart {
  std::function<bool()> enabled;
  // Turns it on or off; a failure's text when that could not be done.
  std::function<std::optional<std::string>(bool)> set_enabled;
};

struct TrayOptions {
  // The icon as a theme name (empty for none) and as pixels (none for no icon); hosts use the name
  // when their theme has it, the pixels otherwise.
  std::string icon_name;
  std::vector<IconPixmap> icon_pixmaps;
  std::function<void()> show;
  std::function<void()> quit;
  // The primary click on the icon.
  std::function<void()> activate;
  // Present only with the device agent: then the menu has the pause item.
  std::optional<TrayPauseControl> pause;
  // Present only with the device agent: then the menu has the activity item, which calls it.
  std::function<void()> open_activity;
  // Present: the menu has the check item for starting at login. Its mark is read when the tray is built.
  std::optional<TrayLoginStart> login_start;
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

  // Makes the pause item choosable or not (it means nothing while the computer is not paired).
  void set_pause_enabled(bool enabled);
  bool pause_enabled() const;

  // What the icon's overlay and tooltip say of the device agent. UI thread only.
  void set_status(const TrayStatusView& view);

  // The menu item choices, by identifier ("show", "pause-device", "quit", "activity", "login-start");
  // others are ignored.
  void choose(std::string_view item_id);

 private:
  struct Impl;
  explicit Tray(std::unique_ptr<Impl> impl);
  // Runs `work` on the UI thread if the tray is still there then.
  static void on_ui_thread(std::weak_ptr<Tray> tray, std::function<void(Tray&)> work);
  std::unique_ptr<Impl> impl_;
  std::weak_ptr<Tray> self_;
};

}  // namespace tovek::shell
