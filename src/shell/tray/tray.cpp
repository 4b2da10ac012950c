#include "shell/tray/tray.h"

#include <gtk/gtk.h>

#include <utility>

#include "core/diagnostics.h"
#include "shell/base/ui_thread.h"
#include "shell/tray/dbus_menu.h"

namespace tovek::shell {
namespace {

constexpr const char* kMenuPath = "/MenuBar";
constexpr int kBusCallTimeoutMs = 2000;

// The item is only visible where a host runs; without one the tray is said to be unavailable instead
// of hiding the window into an icon nobody can see.
std::expected<void, std::string> require_notification_host(GDBusConnection* bus) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcherName),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return std::unexpected("the session bus did not answer");
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  if (!owned) return std::unexpected("no notification area host on this desktop");
  return {};
}

}  // namespace

struct Tray::Impl {
  TrayOptions options;
  GDBusConnection* bus = nullptr;
  std::unique_ptr<DbusMenu> bus_menu;
  std::unique_ptr<StatusNotifierItem> item;
  // The same menu as a GTK popup, for hosts that ask the item to open its menu itself.
  GtkWidget* menu = nullptr;
  GtkWidget* pause_item = nullptr;
  gulong pause_handler = 0;
  bool pause_enabled = true;
  // One worker, so choices of the pause item are stored one after another in the order made.
  GThreadPool* pause_worker = nullptr;
  std::function<void(bool)> mark_setter;
  GtkWidget* login_item = nullptr;
  gulong login_handler = 0;
  GThreadPool* login_worker = nullptr;
  std::function<void(bool)> login_mark_setter;

  ~Impl() {
    item.reset();
    bus_menu.reset();
    if (pause_worker != nullptr) g_thread_pool_free(pause_worker, FALSE, TRUE);
    if (login_worker != nullptr) g_thread_pool_free(login_worker, FALSE, TRUE);
    if (menu != nullptr) {
      g_signal_handlers_disconnect_by_data(menu, this);
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    if (bus != nullptr) g_object_unref(bus);
  }

  void set_check_mark(GtkWidget* widget, gulong handler, const char* id, bool on) {
    if (widget == nullptr) return;
    if (bus_menu) bus_menu->set_checked(id, on);
    auto* check = GTK_CHECK_MENU_ITEM(widget);
    if (gtk_check_menu_item_get_active(check) == static_cast<gboolean>(on)) return;
    // Setting the mark activates the item in GTK; that must not count as the user's choice.
    g_signal_handler_block(widget, handler);
    gtk_check_menu_item_set_active(check, on);
    g_signal_handler_unblock(widget, handler);
  }

  void set_mark(bool paused) { set_check_mark(pause_item, pause_handler, "pause-device", paused); }
  void set_login_mark(bool on) { set_check_mark(login_item, login_handler, "login-start", on); }

  void choose(std::string_view id) {
    if (id == "show") {
      if (options.show) options.show();
    } else if (id == "quit") {
      if (options.quit) options.quit();
    } else if (id == "pause-device") {
      if (!pause_enabled) {
        // GTK's popup flipped its own mark; the choice does not count.
        set_mark(options.pause && options.pause->paused());
        return;
      }
      if (options.pause && pause_worker != nullptr) g_thread_pool_push(pause_worker, this, nullptr);
    } else if (id == "activity") {
      if (options.open_activity) options.open_activity();
    } else if (id == "login-start") {
      if (options.login_start && login_worker != nullptr) g_thread_pool_push(login_worker, this, nullptr);
    }
  }

  static void toggle_login_start(gpointer self, gpointer) {
    auto* impl = static_cast<Impl*>(self);
    const TrayLoginStart& login = *impl->options.login_start;
    const bool next = !login.enabled();
    if (std::optional<std::string> failure = login.set_enabled(next)) {
      core::diag("could not change the start at login: {}", {*failure});
    }
    impl->login_mark_setter(login.enabled());
  }

  // On the worker: the opposite of the stored flag, then the mark as the flag now stands (GTK's popup
  // flips its own mark when the item is chosen there).
  static void toggle_pause(gpointer self, gpointer) {
    auto* impl = static_cast<Impl*>(self);
    const TrayPauseControl& pause = *impl->options.pause;
    const bool next = !pause.paused();
    if (std::optional<std::string> code = pause.set_paused(next)) {
      core::diag("could not store the pause: {}", {*code});
    }
    impl->mark_setter(pause.paused());
  }

  GtkWidget* add_item(GtkWidget* widget, const char* id) {
    g_object_set_data(G_OBJECT(widget), "tovek-item-id", const_cast<char*>(id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    return widget;
  }

  static void on_activate(GtkMenuItem* widget, gpointer self) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tovek-item-id"));
    if (id != nullptr) static_cast<Impl*>(self)->choose(id);
  }

  void pop_up_menu(int x, int y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_get_default_root_window();
    if (display == nullptr || root == nullptr) return;
    // The host's click reached us over the bus, not as an event of ours: the menu is given a click of
    // its own to grab the pointer with.
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    click->button.window = GDK_WINDOW(g_object_ref(root));
    click->button.time = GDK_CURRENT_TIME;
    click->button.button = GDK_BUTTON_SECONDARY;
    click->button.x_root = x;
    click->button.y_root = y;
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_event_set_device(click, gdk_seat_get_pointer(seat));
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
    gdk_event_free(click);
  }
};

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

std::expected<std::shared_ptr<Tray>, std::string> Tray::build(TrayOptions options) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return std::unexpected("no session bus");
  auto impl = std::make_unique<Impl>();
  impl->bus = bus;
  impl->options = std::move(options);
  Impl* raw = impl.get();
  if (auto host = require_notification_host(bus); !host) return std::unexpected(host.error());

  std::vector<DbusMenuEntry> entries;
  raw->menu = gtk_menu_new();
  g_object_ref_sink(raw->menu);
  GtkWidget* show = raw->add_item(gtk_menu_item_new_with_label(_(kShowItemLabel.data())), "show");
  g_signal_connect(show, "activate", G_CALLBACK(&Impl::on_activate), raw);
  entries.push_back({"show", _(kShowItemLabel.data())});
  if (raw->options.pause) {
    const bool paused = raw->options.pause->paused();
    raw->pause_item = raw->add_item(gtk_check_menu_item_new_with_label(_(kPauseItemLabel.data())), "pause-device");
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(raw->pause_item), paused);
    raw->pause_handler = g_signal_connect(raw->pause_item, "activate", G_CALLBACK(&Impl::on_activate), raw);
    entries.push_back({"pause-device", _(kPauseItemLabel.data()), true, paused});
  }
  GtkWidget* quit = raw->add_item(gtk_menu_item_new_with_label(_(kQuitItemLabel.data())), "quit");
  g_signal_connect(quit, "activate", G_CALLBACK(&Impl::on_activate), raw);
  entries.push_back({"quit", _(kQuitItemLabel.data())});
  if (raw->options.open_activity) {
    GtkWidget* activity = raw->add_item(gtk_menu_item_new_with_label(_(kActivityItemLabel.data())), "activity");
    g_signal_connect(activity, "activate", G_CALLBACK(&Impl::on_activate), raw);
    entries.push_back({"activity", _(kActivityItemLabel.data())});
  }
  if (raw->options.login_start) {
    const bool on = raw->options.login_start->enabled();
    raw->login_item = raw->add_item(gtk_check_menu_item_new_with_label(_(kLoginStartItemLabel.data())), "login-start");
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(raw->login_item), on);
    raw->login_handler = g_signal_connect(raw->login_item, "activate", G_CALLBACK(&Impl::on_activate), raw);
    entries.push_back({"login-start", _(kLoginStartItemLabel.data()), true, on});
  }
  gtk_widget_show_all(raw->menu);

  auto bus_menu =
      DbusMenu::export_on(bus, kMenuPath, std::move(entries), [raw](std::string_view id) { raw->choose(id); });
  if (!bus_menu) return std::unexpected(bus_menu.error());
  raw->bus_menu = std::move(*bus_menu);

  ItemLook look;
  look.id = std::string(kTrayId);
  look.title = std::string(kTrayTooltip);
  look.tooltip = std::string(kTrayTooltip);
  look.icon_name = raw->options.icon_name;
  look.icon_pixmaps = raw->options.icon_pixmaps;
  look.menu_path = kMenuPath;
  ItemEvents events;
  events.activate = [raw] {
    if (raw->options.activate) raw->options.activate();
  };
  events.context_menu = [raw](int x, int y) { raw->pop_up_menu(x, y); };
  events.host_changed = [raw](bool shown, const std::string&) {
    if (raw->options.on_host_changed) raw->options.on_host_changed(shown);
  };
  auto item = StatusNotifierItem::export_on(bus, std::move(look), std::move(events));
  if (!item) return std::unexpected(item.error());
  raw->item = std::move(*item);

  std::shared_ptr<Tray> tray(new Tray(std::move(impl)));
  tray->self_ = tray;
  if (raw->options.pause) {
    raw->mark_setter = tray->pause_mark_setter();
    raw->pause_worker = g_thread_pool_new(&Impl::toggle_pause, nullptr, 1, FALSE, nullptr);
  }
  if (raw->options.login_start) {
    std::weak_ptr<Tray> weak = tray;
    raw->login_mark_setter = [weak](bool on) { on_ui_thread(weak, [on](Tray& t) { t.impl_->set_login_mark(on); }); };
    raw->login_worker = g_thread_pool_new(&Impl::toggle_login_start, nullptr, 1, FALSE, nullptr);
  }
  return tray;
}

void Tray::on_ui_thread(std::weak_ptr<Tray> tray, std::function<void(Tray&)> work) {
  struct Call {
    std::weak_ptr<Tray> tray;
    std::function<void(Tray&)> work;
  };
  invoke_on_ui_thread(
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        if (std::shared_ptr<Tray> t = call->tray.lock()) call->work(*t);
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(tray), std::move(work)}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void Tray::set_pause_enabled(bool enabled) {
  Impl& impl = *impl_;
  if (impl.pause_item == nullptr || impl.pause_enabled == enabled) return;
  impl.pause_enabled = enabled;
  gtk_widget_set_sensitive(impl.pause_item, enabled);
  if (impl.bus_menu) impl.bus_menu->set_enabled("pause-device", enabled);
}

bool Tray::pause_enabled() const { return impl_->pause_item != nullptr && impl_->pause_enabled; }

void Tray::set_status(const TrayStatusView& view) {
  if (!impl_->item) return;
  impl_->item->set_tooltip_text(view.words);
  impl_->item->set_overlay(view.overlay_name, view.overlay_pixmaps);
}

bool Tray::has_pause_item() const { return impl_->pause_item != nullptr; }

void Tray::set_pause_mark(bool paused) { impl_->set_mark(paused); }

void Tray::choose(std::string_view item_id) { impl_->choose(item_id); }

std::function<void(bool)> Tray::pause_mark_setter() {
  std::weak_ptr<Tray> weak = self_;
  return [weak](bool paused) { on_ui_thread(weak, [paused](Tray& tray) { tray.set_pause_mark(paused); }); };
}

}  // namespace tovek::shell
