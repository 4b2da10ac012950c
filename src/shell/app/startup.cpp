#include "shell/app/startup.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "core/translation.h"
#include "device/activity/running_requests.h"
#include "device/agent.h"
#include "device/client/runtime.h"
#include "device/identity/key_store.h"
#include "device/key_operations.h"
#include "policy/app_paths.h"
#include "policy/app_url.h"
#include "shell/app/command_line.h"
#include "shell/app/desktop_entry.h"
#include "shell/app/sign_in_hooks.h"
#include "shell/app/window_tray.h"
#include "shell/base/deep_link.h"
#include "shell/base/shell.h"
#include "shell/bridge/desktop_notifier.h"
#include "shell/bridge/page_bridge.h"
#include "shell/window/main_window.h"
#include "shell/window/window_state.h"
#include "shell_icon_data.h"

namespace tovek::shell {
namespace {

struct Application {
  GtkApplication* gtk = nullptr;
  std::shared_ptr<Shell> shell;
  std::unique_ptr<WindowStateStore> window_state;
  // The device agent's runtime and registration; the registration stays absent for the whole run when
  // device access could not be prepared.
  std::unique_ptr<device::client::DeviceRuntime> device_runtime;
  std::shared_ptr<const device::DeviceRegistration> device;
  bool set_up = false;
  // Started with --background: the window stays hidden while the tray exists.
  bool background = false;
  int exit_code = 0;
};

std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
  int argc = 0;
  g_auto(GStrv) argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

// The application's icon for its windows (and the tray), drawn from the embedded logo.
void set_default_icon() {
  const std::string_view svg = assets::app_icon_svg();
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (loader == nullptr) return;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  if (ok) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
}

// The page the window starts on: the first launch link that leads somewhere, else the app's "/app".
url::Url start_url(Shell& shell) {
  for (const std::string& link : launch_deep_links()) {
    auto parsed = url::parse(link);
    if (!parsed) continue;
    if (auto target = resolve_deep_link(shell, *parsed)) return *target;
  }
  return policy::join_app_path(shell.app_url(), policy::kDefaultAppPath);
}

std::expected<void, std::string> start_window(Application& app) {
  Shell& shell = *app.shell;

  // Browser sign-in and deep links install their hooks here, before the start URL is chosen.
  install_sign_in_hooks();

  const url::Url start = start_url(shell);

  auto built = MainWindow::build(app.gtk, app.shell, app.window_state.get());
  if (!built) return std::unexpected(built.error());
  MainWindow& window = **built;

  // The page bridge adds its script and its command scheme here, before the first load.
  bridge::install_page_bridge(
      window.user_content(),
      bridge::app_page_bridge_options(
          shell.app_url(),
          [](std::optional<std::string> url) { show_main_window(url ? url::parse(*url) : std::nullopt); }, app.device));

  if (auto r = window.load_start_page(); !r) return r;
  window.mark_user_agent();
  if (auto r = window.load(start); !r) return r;
  if (!app.background) {
    if (auto r = window.show(); !r) return r;
  }

  window.install_close_handler();
  // The tray is built here (it sets shell.set_tray_exists(true)), then the deep-link listener.
  build_window_tray(app.gtk, app.shell, app.device);
  listen_for_window_deep_links(app.shell);
  // Hidden in a tray that could not be built, the program would be out of reach.
  if (app.background && !shell.tray_exists()) {
    if (auto r = window.show(); !r) return r;
  }
  return {};
}

// The notice's sentence for what the device agent tells the user: the diagnostic line's words as a
// sentence, in the user's language.
std::string device_notice_body(std::string_view text) {
  if (text == device::kKeyDamageText) {
    return _(
        "The device key of this computer is damaged or cannot be decrypted; choose Forget, then pair this "
        "computer again.");
  }
  std::string body(text);
  if (!body.empty() && body[0] >= 'a' && body[0] <= 'z') body[0] = static_cast<char>(body[0] - 'a' + 'A');
  return body + ".";
}

// What the device agent must tell the user (a key that cannot be used) becomes a desktop notification
// with the same words as its diagnostic line; clicking it brings the window forward.
std::function<void(std::string_view)> device_notice_shower() {
  auto notifier = std::make_shared<bridge::DesktopNotifier>(bridge::build_notifier_identity(),
                                                            [](std::optional<std::string>) { show_main_window(); });
  return [notifier](std::string_view text) {
    notifier->show(bridge::NotificationRequest{_("Tovek cannot connect this computer"), device_notice_body(text),
                                               std::nullopt, std::nullopt});
  };
}

// Runs once on the UI thread before any window exists.
std::expected<void, std::string> setup_step(Application& app) {
  // Device agent preparation comes first so a paired computer connects while the window loads.
  app.device_runtime = std::make_unique<device::client::DeviceRuntime>();
  device::AgentOptions options;
  options.link = device::client::make_link_starter(app.device_runtime->link_env());
  options.tell_user = device_notice_shower();
  if (auto registration = device::prepare_device_agent(build_config::kVersion, std::move(options))) {
    app.device = std::make_shared<const device::DeviceRegistration>(std::move(*registration));
  }
  return start_window(app);
}

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  auto* app = static_cast<Application*>(data);
  std::vector<std::string> args = arguments_of(command_line);
  for (const std::string& line : unknown_argument_lines(args)) {
    g_application_command_line_printerr(command_line, "%s\n", line.c_str());
  }
  const bool background = asks_for_background(command_line);
  if (app->set_up) {
    // A second launch: its links become deep-link events, and the window comes forward unless the
    // launch only wanted the program running (a login start after a manual one).
    raise_deep_link_event(deep_links_in(args));
    if (!background || !deep_links_in(args).empty()) show_main_window();
    return 0;
  }
  app->set_up = true;
  app->background = background;
  set_launch_deep_links(deep_links_in(args));
  if (auto r = setup_step(*app); !r) {
    core::diag("the shell failed to start: {}", {r.error()});
    app->exit_code = 1;
    if (MainWindow* window = MainWindow::find()) gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
    g_application_quit(G_APPLICATION(app->gtk));
    return 1;
  }
  return 0;
}

gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<Application*>(data)->gtk));
  return G_SOURCE_CONTINUE;
}

void on_startup(GApplication*, gpointer data) {
  // Only the running instance gets here; a second launch forwards its arguments and ends.
  gdk_set_program_class(std::string(kWindowClass).c_str());  // WM_CLASS as the desktop entry names it
  // The Wayland app id is the program's name: the desktop entry's, so that docks and window lists match
  // the window to its launcher there too. Set after the command line was read, whose usage names the
  // program as it was started.
  g_set_prgname(std::string(build_config::kAppId).c_str());
  set_default_icon();
  g_unix_signal_add(SIGTERM, on_quit_signal, data);
  g_unix_signal_add(SIGINT, on_quit_signal, data);
  // The desktop entry makes links of the program's scheme reach it; written off the UI thread.
  std::thread(install_desktop_entry_if_missing).detach();
}

void on_shutdown(GApplication*, gpointer data) {
  auto* app = static_cast<Application*>(data);
  // The process ends without clean-up: the gateway's running requests are ended first, each with its
  // line in the activity record, and lines still queued are written.
  device::activity::RunningRequests::instance().end_all(device::activity::EndCause::quit, std::chrono::seconds(3));
  if (app->device && app->device->activity) app->device->activity->flush(std::chrono::milliseconds(500));
  if (app->window_state && app->set_up && app->exit_code == 0) {
    if (auto saved = app->window_state->save(); !saved) {
      core::diag("could not save the window state: {}", {saved.error()});
    }
  }
}

}  // namespace

int run_application(int argc, char** argv) {
  Application app;
  const url::Url app_url = policy::app_url_from_environment();

  // Single instance: the first process owns the app id on the session bus; later ones hand it their
  // command line and end.
  app.gtk = gtk_application_new(std::string(build_config::kAppId).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  install_command_line_options(G_APPLICATION(app.gtk));
  g_signal_connect(app.gtk, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(app.gtk, "command-line", G_CALLBACK(on_command_line), &app);
  g_signal_connect(app.gtk, "shutdown", G_CALLBACK(on_shutdown), &app);

  app.window_state = std::make_unique<WindowStateStore>(WindowStateStore::default_file());

  app.shell = std::make_shared<Shell>(app_url, std::string(build_config::kVersion));
  register_shell(app.shell);

  const int status = g_application_run(G_APPLICATION(app.gtk), argc, argv);
  const int code = app.exit_code != 0 ? app.exit_code : status;
  std::fflush(stderr);
  std::fflush(stdout);
  // Background work (the gateway link, pending opens) ends with the process, without clean-up.
  std::_Exit(code);
}

}  // namespace tovek::shell
