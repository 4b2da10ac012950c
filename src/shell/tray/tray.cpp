#include "shell/tray/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <utility>

#include "core/diagnostics.h"

namespace tovek::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kBusCallTimeoutMs = 2000;

// The item is only visible where a host runs; without one the tray is said to be unavailable instead
// of hiding the window into an icon nobody can see.
std::expected<void, std::string> require_notification_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return std::unexpected("no session bus");
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::unexpected("the session bus did not answer");
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return std::unexpected("no notification area host on this desktop");
  return {};
}

}  // namespace

struct Tray::Impl {
  TrayOptions options;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* pause_item = nullptr;
  gulong pause_handler = 0;
  // One worker, so choices of the pause item are stored one after another in the order made.
  GThreadPool* pause_worker = nullptr;
  std::function<void(bool)> mark_setter;

  ~Impl() {
    if (pause_worker != nullptr) g_thread_pool_free(pause_worker, FALSE, TRUE);
    if (indicator != nullptr) {
      g_signal_handlers_disconnect_by_data(indicator, this);
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu != nullptr) {
      g_signal_handlers_disconnect_by_data(menu, this);
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }

  void set_mark(bool paused) {
    if (pause_item == nullptr) return;
    auto* check = GTK_CHECK_MENU_ITEM(pause_item);
    if (gtk_check_menu_item_get_active(check) == static_cast<gboolean>(paused)) return;
    // Setting the mark activates the item in GTK; that must not count as the user's choice.
    g_signal_handler_block(pause_item, pause_handler);
    gtk_check_menu_item_set_active(check, paused);
    g_signal_handler_unblock(pause_item, pause_handler);
  }

  void choose(std::string_view id) {
    if (id == "show") {
      if (options.show) options.show();
    } else if (id == "quit") {
      if (options.quit) options.quit();
    } else if (id == "pause-device") {
      if (options.pause && pause_worker != nullptr) g_thread_pool_push(pause_worker, this, nullptr);
    }
  }

  // On the worker: the opposite of the stored flag, then the mark as the flag now stands (GTK flipped
  // it on its own when the item was chosen).
  static void toggle_pause(gpointer self, gpointer) {
    auto* impl = static_cast<Impl*>(self);
    const TrayPauseControl& pause = *impl->options.pause;
    const bool next = !pause.paused();
    if (std::optional<std::string> code = pause.set_paused(next)) {
      core::diag("could not store the pause: {}", {*code});
    }
    impl->mark_setter(pause.paused());
  }

  GtkWidget* add_item(GtkWidget* item, const char* id) {
    g_object_set_data(G_OBJECT(item), "tovek-item-id", const_cast<char*>(id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }

  static void on_activate(GtkMenuItem* item, gpointer self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tovek-item-id"));
    if (id != nullptr) static_cast<Impl*>(self)->choose(id);
  }

  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->options.on_host_changed) impl->options.on_host_changed(connected != FALSE);
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

std::expected<std::shared_ptr<Tray>, std::string> Tray::build(TrayOptions options) {
  if (auto host = require_notification_host(); !host) return std::unexpected(host.error());

  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl* raw = impl.get();

  raw->menu = gtk_menu_new();
  g_object_ref_sink(raw->menu);
  GtkWidget* show = raw->add_item(gtk_menu_item_new_with_label(kShowItemLabel.data()), "show");
  g_signal_connect(show, "activate", G_CALLBACK(&Impl::on_activate), raw);
  if (raw->options.pause) {
    raw->pause_item = raw->add_item(gtk_check_menu_item_new_with_label(kPauseItemLabel.data()), "pause-device");
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(raw->pause_item), raw->options.pause->paused());
    raw->pause_handler = g_signal_connect(raw->pause_item, "activate", G_CALLBACK(&Impl::on_activate), raw);
  }
  GtkWidget* quit = raw->add_item(gtk_menu_item_new_with_label(kQuitItemLabel.data()), "quit");
  g_signal_connect(quit, "activate", G_CALLBACK(&Impl::on_activate), raw);
  gtk_widget_show_all(raw->menu);

  // An icon given as a file is found through its folder, as hosts look icons up by name.
  std::string icon_name = raw->options.icon;
  std::string icon_folder;
  if (!icon_name.empty() && std::filesystem::path(icon_name).is_absolute()) {
    const std::filesystem::path path(icon_name);
    icon_folder = path.parent_path().string();
    icon_name = path.stem().string();
  }

  raw->indicator = app_indicator_new(kTrayId.data(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (raw->indicator == nullptr) return std::unexpected("the notification area item could not be created");
  if (!icon_folder.empty()) app_indicator_set_icon_theme_path(raw->indicator, icon_folder.c_str());
  app_indicator_set_title(raw->indicator, kTrayTooltip.data());
  if (!icon_name.empty()) app_indicator_set_icon_full(raw->indicator, icon_name.c_str(), kTrayTooltip.data());
  g_signal_connect(raw->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&Impl::on_connection_changed),
                   raw);
  app_indicator_set_menu(raw->indicator, GTK_MENU(raw->menu));
  app_indicator_set_status(raw->indicator, APP_INDICATOR_STATUS_ACTIVE);

  std::shared_ptr<Tray> tray(new Tray(std::move(impl)));
  tray->self_ = tray;
  if (raw->options.pause) {
    raw->mark_setter = tray->pause_mark_setter();
    raw->pause_worker = g_thread_pool_new(&Impl::toggle_pause, nullptr, 1, FALSE, nullptr);
  }
  return tray;
}

bool Tray::has_pause_item() const { return impl_->pause_item != nullptr; }

void Tray::set_pause_mark(bool paused) { impl_->set_mark(paused); }

void Tray::choose(std::string_view item_id) { impl_->choose(item_id); }

std::function<void(bool)> Tray::pause_mark_setter() {
  std::weak_ptr<Tray> weak = self_;
  return [weak](bool paused) {
    struct Call {
      std::weak_ptr<Tray> tray;
      bool paused;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          if (std::shared_ptr<Tray> tray = call->tray.lock()) tray->set_pause_mark(call->paused);
          return G_SOURCE_REMOVE;
        },
        new Call{weak, paused}, [](gpointer data) { delete static_cast<Call*>(data); });
  };
}

}  // namespace tovek::shell
