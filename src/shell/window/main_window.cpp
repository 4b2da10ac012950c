/*
 * Builds and drives the program's one top-level window and the web view inside it. build()
 * assembles the web context, the view and the GTK window in dependency order and puts the result
 * in `instance` only once each part exists; find() hands it out until GTK destroys the window.
 * build() makes no load call of its own: load_start_page() and load() do, after the caller has
 * added its schemes and scripts. Closing hides the window only when install_close_handler() was
 * called and a tray exists. show_main_window() brings requests from other threads to the UI
 * thread.
 */
#include "shell/window/main_window.h"

#include <cmath>
#include <utility>

#include "build_config/build_config.h"
#include "core/diagnostics.h"
#include "policy/navigation.h"
#include "shell/base/external_opener.h"
#include "shell/base/outside_open_budget.h"
#include "shell/base/ui_thread.h"
#include "shell/base/user_agent.h"
#include "shell/window/agent_presence.h"
#include "shell/window/certificate_refusal.h"
#include "shell/window/downloads.h"
#include "shell/window/local_page_scheme.h"
#include "shell/window/main_frame_navigation.h"
#include "shell/window/new_window_requests.h"
#include "shell/window/offline_fallback.h"
#include "shell/window/page_stopped.h"
#include "shell/window/window_keys.h"

namespace tovek::shell {
namespace {

// Keeps the object even after GTK has destroyed its widgets; `instance_alive` says whether it may
// still be used, so go through find() rather than this pointer.
std::unique_ptr<MainWindow> instance;
bool instance_alive = false;

std::string start_page_uri() {
  return std::string(policy::kLocalPageScheme) + "://" + std::string(policy::kLocalPageHost) + "/index.html";
}

// The desktop's language list (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as web language tags, so that
// pages see the user's language in navigator.language.
std::vector<std::string> preferred_languages() {
  std::vector<std::string> tags;
  for (const gchar* const* name = g_get_language_names(); name != nullptr && *name != nullptr; ++name) {
    std::string_view n(*name);
    // GLib lists each locale with its variants. For de_DE.UTF-8 the entries with a codeset are
    // dropped here, as is the closing "C", which leaves de_DE and de, returned as "de-DE" and "de"
    // in the order of preference.
    if (n == "C" || n == "POSIX" || n.find_first_of(".@") != std::string_view::npos) continue;
    std::string tag(n);
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    tags.push_back(std::move(tag));
  }
  return tags;
}

std::function<void()>& close_to_tray_hook() {
  static std::function<void()> hook;
  return hook;
}

// TRUE ends the delete event here, so GTK does not go on to destroy the window and the page keeps
// its state while hidden. FALSE lets the destruction proceed, which runs on_destroyed.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  if (window->shell().tray_exists()) {
    gtk_widget_hide(widget);
    if (close_to_tray_hook()) close_to_tray_hook()();
    return TRUE;
  }
  return FALSE;
}

// A press in the web view is the user's: what the outside open budget counts as a gesture.
// Ahead of the engine's own handlers, which forward the press to the page. A double click's extra event is
// no press of its own.
gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS) outside_open_budget().note_user_input();
  // FALSE passes the event on; TRUE would keep the press from the page.
  return FALSE;
}

// `handler` points at the entry in scheme_handlers_, not at a copy, so a handler replaced by
// register_uri_scheme() serves the next request.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer handler) {
  (*static_cast<MainWindow::UriSchemeHandler*>(handler))(request);
}

}  // namespace

// An error string means that `instance` was left as it was. The pointer returned on success is not
// the caller's to delete, and is good only while the window lives.
std::expected<MainWindow*, std::string> MainWindow::build(GtkApplication* app, std::shared_ptr<Shell> shell,
                                                          WindowStateStore* state_store) {
  if (instance_alive) return std::unexpected("the main window exists already");
  if (!shell) return std::unexpected("no shell state");

  auto window = std::unique_ptr<MainWindow>(new MainWindow());
  window->app_ = app;
  window->shell_ = std::move(shell);
  window->state_store_ = state_store;

  const std::string data_root =
      std::string(g_get_user_data_dir()) + "/" + std::string(build_config::kAppId) + "/webview";
  const std::string cache_root =
      std::string(g_get_user_cache_dir()) + "/" + std::string(build_config::kAppId) + "/webview";
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_root.c_str(), "base-cache-directory", cache_root.c_str(), nullptr);
  if (data == nullptr) return std::unexpected("could not create the web view's data store");
  // Held here until the window is whole, so that an early return lets go of it.
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(data);
  if (context == nullptr) return std::unexpected("could not create the web context");
  // Borrowed for now: the member is set early because the steps below read it, while the local
  // still holds the reference.
  window->context_ = context;

  std::vector<std::string> languages = preferred_languages();
  if (!languages.empty()) {
    std::vector<const gchar*> list;
    for (const std::string& l : languages) list.push_back(l.c_str());
    // The API takes a null-terminated array. Its pointers lead into `languages`, which must
    // therefore stay unchanged until the call is made.
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(window->context_, list.data());
  }

  window->register_uri_scheme(std::string(policy::kLocalPageScheme), answer_local_page_request);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(window->context_),
                                                        std::string(policy::kLocalPageScheme).c_str());

  g_autoptr(WebKitUserContentManager) user_content = webkit_user_content_manager_new();
  window->user_content_ = user_content;
  // Both properties can be set only at construction, so the context and the content manager have
  // to exist before the view.
  window->web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", window->context_,
                                                   "user-content-manager", window->user_content_, nullptr));
  if (window->web_view_ == nullptr) return std::unexpected("could not create the web view");

  WebKitSettings* settings = webkit_web_view_get_settings(window->web_view_);
  webkit_settings_set_enable_developer_extras(settings, build_config::kDevProfile);

  show_offline_page_when_unreachable(window->web_view_, *window->shell_);
  show_certificate_page_when_refused(window->web_view_, *window->shell_);
  reload_when_the_page_stops(window->web_view_, *window->shell_);
  g_signal_connect(window->web_view_, "button-press-event", G_CALLBACK(on_user_input), nullptr);
  g_signal_connect(window->web_view_, "key-press-event", G_CALLBACK(on_user_input), nullptr);

  // A window made for an application keeps that application running until it is destroyed; without
  // one, a plain top-level window does.
  GtkWidget* gtk_window = app != nullptr ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (gtk_window == nullptr) return std::unexpected("could not create the window");
  window->window_ = GTK_WINDOW(gtk_window);
  // In this order: downloads watch every navigation's gesture before it is answered, and a Ctrl or
  // middle click reaches the web view as a navigation that the new-window rule takes.
  decide_downloads(window->web_view_, window->context_, window->window_);
  decide_new_windows(window->web_view_, *window->shell_);
  decide_navigations(window->web_view_, window->context_, *window->shell_);
  gtk_widget_set_name(gtk_window, std::string(kMainWindowLabel).c_str());
  gtk_window_set_role(window->window_, std::string(kMainWindowLabel).c_str());
  gtk_window_set_title(window->window_, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window->window_, kInitialWidth, kInitialHeight);
  GdkGeometry hints{};
  hints.min_width = kMinimumWidth;
  hints.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(window->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->web_view_));
  gtk_widget_show(GTK_WIDGET(window->web_view_));
  if (state_store != nullptr) {
    state_store->attach(window->window_);
    if (state_store->current()) {
      // The store keeps whole percents and the view takes a factor: 125 becomes 1.25. zoom()
      // converts the other way.
      webkit_web_view_set_zoom_level(window->web_view_, state_store->current()->zoom_percent / 100.0);
    }
  }
  // The raw pointer stays valid after the move into `instance` below, since moving a unique_ptr
  // does not move the object it owns.
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroyed), window.get());
  // Ahead of the web view: these keys belong to the window, as they do in a browser.
  g_signal_connect(gtk_window, "key-press-event", G_CALLBACK(on_key_press), window.get());

  // The window is whole: it owns its context and content manager from here on.
  window->context_ = static_cast<WebKitWebContext*>(g_steal_pointer(&context));
  window->user_content_ = static_cast<WebKitUserContentManager*>(g_steal_pointer(&user_content));
  // If an earlier window was destroyed, its object is still held here and is freed by this
  // assignment.
  instance = std::move(window);
  instance_alive = true;
  // Looks the window up at each call instead of capturing it, so that a dialog asked for after the
  // window is gone gets no parent rather than a dangling one.
  set_opener_dialog_parent([] {
    MainWindow* built = find();
    return built != nullptr ? built->gtk_window() : nullptr;
  });
  return instance.get();
}

// Clears the flag only: find() returns null from here on, and build() may run again.
void MainWindow::on_destroyed(GtkWidget*, gpointer) { instance_alive = false; }

// Runs before GTK hands the key to the focused widget. A key taken here (TRUE) reaches neither the
// page nor on_user_input(), so it does not count as a gesture for the outside open budget.
gboolean MainWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  switch (window_key_for(event->keyval, static_cast<GdkModifierType>(event->state))) {
    case WindowKey::none: return FALSE;
    case WindowKey::reload: window->reload(); break;
    case WindowKey::zoom_in: window->zoom(1); break;
    case WindowKey::zoom_out: window->zoom(-1); break;
    case WindowKey::zoom_reset: window->zoom(0); break;
    case WindowKey::quit:
      // As the tray's Quit: asks first while a command from the account runs; the window state is saved on
      // the way out.
      if (window->app_ != nullptr) request_quit(window->app_);
      break;
    case WindowKey::close:
      // As the close button: hidden while the tray exists, else the program ends with the window.
      gtk_window_close(window->window_);
      break;
  }
  return TRUE;
}

void MainWindow::reload() { webkit_web_view_reload(web_view_); }

void MainWindow::zoom(int direction) {
  // Rounded, not truncated: a factor of 1.15 times 100 comes out just under 115, and a plain cast
  // would give 114.
  const int now = static_cast<int>(std::lround(webkit_web_view_get_zoom_level(web_view_) * 100.0));
  const int next = next_zoom_percent(now, direction);
  webkit_web_view_set_zoom_level(web_view_, next / 100.0);
  if (state_store_ != nullptr) state_store_->set_zoom_percent(next);
}

MainWindow* MainWindow::find() { return instance_alive ? instance.get() : nullptr; }

// Runs in the page's own script world, in the top frame only, before the document's scripts. A
// document already loaded does not get it, so add scripts before loading.
void MainWindow::add_page_script(std::string_view source) {
  const std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(user_content_, script);
  webkit_user_script_unref(script);
}

// The first call for a scheme registers it with the context; a later one only swaps the stored
// handler. The context keeps the entry's address, so an entry must not be erased while requests
// can still arrive.
void MainWindow::register_uri_scheme(const std::string& scheme, UriSchemeHandler handler) {
  auto [it, inserted] = scheme_handlers_.insert_or_assign(scheme, std::move(handler));
  if (!inserted) return;  // the context keeps calling the stored handler, now replaced
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_scheme_request, &it->second, nullptr);
}

// Success means that the load was asked for, not that the page arrived; the same goes for load().
std::expected<void, std::string> MainWindow::load_start_page() {
  webkit_web_view_load_uri(web_view_, start_page_uri().c_str());
  return {};
}

void MainWindow::mark_user_agent() {
  if (user_agent_marked_) return;
  // Set before the work is tried, so a failure is reported once and not retried.
  user_agent_marked_ = true;
  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  if (settings == nullptr) {
    core::diag("could not set the user agent: {}", {"the web view has no settings"});
    return;
  }
  const gchar* current = webkit_settings_get_user_agent(settings);
  const std::string marked = marked_user_agent(current != nullptr ? current : "", kUserAgentToken);
  webkit_settings_set_user_agent(settings, marked.c_str());
  // The setter returns nothing, so reading the value back is how a refusal is noticed.
  const gchar* now = webkit_settings_get_user_agent(settings);
  if (now == nullptr || marked != now) {
    core::diag("could not set the user agent: {}", {"the web view refused the new value"});
  }
}

std::expected<void, std::string> MainWindow::load(const url::Url& url) {
  const std::string href = url.href();
  if (href.empty()) return std::unexpected("empty URL");
  webkit_web_view_load_uri(web_view_, href.c_str());
  return {};
}

// Covers each state the window may be in: minimized, hidden in the tray, or behind other windows.
std::expected<void, std::string> MainWindow::show() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  return {};
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool MainWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool MainWindow::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // There is no GdkWindow until the widget is realized; a window never shown counts as not
  // minimized.
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void set_close_to_tray_hook(std::function<void()> hook) { close_to_tray_hook() = std::move(hook); }

void MainWindow::install_close_handler() {
  // A second call must not connect on_delete twice.
  if (close_handler_installed_) return;
  close_handler_installed_ = true;
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

namespace {

void show_on_ui(std::optional<url::Url> url) {
  MainWindow* window = MainWindow::find();
  // The window may have been destroyed between the request and this call; the request is then
  // dropped.
  if (window == nullptr) return;
  (void)window->show();
  if (url) (void)window->load(*url);
}

struct PendingShow {
  std::optional<url::Url> url;
};

}  // namespace

void show_main_window(std::optional<url::Url> url) {
  // True only while this thread holds the default main context, as inside a running main loop.
  // Otherwise, even on the main thread before the loop starts, the request is queued.
  if (g_main_context_is_owner(g_main_context_default())) {
    show_on_ui(std::move(url));
    return;
  }
  auto* pending = new PendingShow{std::move(url)};
  invoke_on_ui_thread(
      [](gpointer data) -> gboolean {
        // Takes ownership back from the raw pointer, so the request is freed whether or not a
        // window is found.
        std::unique_ptr<PendingShow> p(static_cast<PendingShow*>(data));
        show_on_ui(std::move(p->url));
        return G_SOURCE_REMOVE;
      },
      pending);
}

}  // namespace tovek::shell
