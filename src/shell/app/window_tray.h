// Builds the tray for the running program: its items act on the window "main", the application and,
// with the device agent, the device's pause. Header-only so that this library needs nothing of the
// window's or the device agent's own; included by the start sequence.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "device/agent.h"
#include "device/commands/device_commands.h"
#include "shell/app/autostart.h"
#include "shell/base/shell.h"
#include "shell/tray/tray.h"
#include "shell/tray/window_toggle.h"
#include "shell/window/agent_presence.h"
#include "shell/window/main_window.h"

namespace tovek::shell {

// The tray lives until the process ends.
inline std::shared_ptr<Tray>& running_tray() {
  static std::shared_ptr<Tray> tray;
  return tray;
}

// `device` is null when the program runs without the device agent: the menu then has no pause item.
// Without a tray the program runs on, and closing the window ends it.
inline void build_window_tray(GtkApplication* app, const std::shared_ptr<Shell>& shell,
                              std::shared_ptr<const device::DeviceRegistration> device) {
  TrayOptions options;
  // The application's window icon as pixels, so that the icon shows from a build tree too; its theme
  // name once it is installed where icon themes look.
  const std::string app_id(build_config::kAppId);
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), app_id.c_str())) options.icon_name = app_id;
  g_autoptr(GList) icons = gtk_window_get_default_icon_list();
  if (icons != nullptr) options.icon_pixmaps = icon_pixmaps_of(GDK_PIXBUF(icons->data));
  options.show = [] { show_main_window(); };
  options.activate = [] {
    if (MainWindow* window = MainWindow::find()) toggle_window(window->gtk_window(), [] { show_main_window(); });
  };
  options.quit = [app] { request_quit(app); };
  options.login_start = TrayLoginStart{[] { return autostart_enabled(); },
                                       [](bool on) -> std::optional<std::string> {
                                         auto done = set_autostart(on);
                                         if (!done) return done.error();
                                         return std::nullopt;
                                       }};
  if (device && device->state) {
    options.pause = TrayPauseControl{[device] { return device->state->paused.load(); },
                                     [device](bool paused) -> std::optional<std::string> {
                                       auto stored = device::set_paused(device.get(), paused);
                                       if (!stored) return std::string(device::to_text(stored.error()));
                                       return std::nullopt;
                                     }};
    options.open_activity = [] { open_activity_window(); };
  }
  std::weak_ptr<Shell> weak_shell = shell;
  options.on_host_changed = [weak_shell](bool shown) {
    if (auto s = weak_shell.lock()) s->set_tray_exists(shown);
  };

  auto built = Tray::build(std::move(options));
  if (!built) {
    core::diag("tray unavailable: {}", {built.error()});
    shell->set_tray_exists(false);
    follow_agent(std::move(device), nullptr);
    return;
  }
  running_tray() = *built;
  shell->set_tray_exists(true);
  if (running_tray()->has_pause_item()) device::set_pause_mark_hook(running_tray()->pause_mark_setter());
  follow_agent(std::move(device), running_tray());
}

}  // namespace tovek::shell
