// The program's one window, "main": a GTK window holding the web view that shows the application,
// and the small window operations the rest of the shell uses to bring it forward.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/base/shell.h"
#include "shell/window/window_state.h"
#include "url/url.h"

namespace tovek::shell {

inline constexpr std::string_view kMainWindowLabel = "main";

class MainWindow {
 public:
  using UriSchemeHandler = std::function<void(WebKitURISchemeRequest* request)>;

  // Builds the window "main", hidden, on a web context of its own with the local page scheme, the
  // navigation and new-window decisions attached and the remembered geometry applied. Nothing is
  // loaded yet, so page scripts and further URI schemes can still be added before load_start_page().
  // UI thread only; at most one window exists.
  static std::expected<MainWindow*, std::string> build(GtkApplication* app, std::shared_ptr<Shell> shell,
                                                       WindowStateStore* state_store);

  // The window "main", or null when there is none (not built yet, or closed). UI thread only.
  static MainWindow* find();

  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  WebKitWebContext* web_context() const { return context_; }
  WebKitUserContentManager* user_content() const { return user_content_; }
  Shell& shell() const { return *shell_; }

  // Adds a script that runs at document start in the top frame of every document, before the page's
  // own scripts. Call before the first load.
  void add_page_script(std::string_view source);
  // Serves `scheme` URLs on this window's web context through `handler` (called on the UI thread).
  // Call before the first load. The handler lives as long as the window.
  void register_uri_scheme(const std::string& scheme, UriSchemeHandler handler);

  // Loads the built-in start page.
  std::expected<void, std::string> load_start_page();
  // Adds the user-agent token to the web view's user agent once; a failure is written as a diagnostic
  // and the window keeps the unmarked agent.
  void mark_user_agent();
  // Loads `url` in the main frame (the navigation decision still applies).
  std::expected<void, std::string> load(const url::Url& url);
  // Un-minimizes, shows and focuses.
  std::expected<void, std::string> show();
  void hide();
  bool is_visible() const;
  bool is_minimized() const;

  // Closing hides the window while the tray exists; otherwise the window closes and the program ends.
  void install_close_handler();

  // What the window's keys do (shell/window/window_keys.h): reload the page, and zoom it one step in, out
  // (direction > 0, < 0) or back to 100 % (0), kept with the window's geometry.
  void reload();
  void zoom(int direction);

 private:
  MainWindow() = default;
  static void on_destroyed(GtkWidget* widget, gpointer self);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self);

  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* user_content_ = nullptr;
  std::shared_ptr<Shell> shell_;
  WindowStateStore* state_store_ = nullptr;
  std::map<std::string, UriSchemeHandler> scheme_handlers_;
  bool close_handler_installed_ = false;
  bool user_agent_marked_ = false;
};

// Told on the UI thread each time closing the window only hid it, because the tray exists.
void set_close_to_tray_hook(std::function<void()> hook);

// Looks up the window "main"; when there is one: un-minimize, show, focus, then navigate to `url` when
// given. Each step's failure is ignored. Callable from any thread (the work runs on the UI thread).
void show_main_window(std::optional<url::Url> url = std::nullopt);

}  // namespace tovek::shell
