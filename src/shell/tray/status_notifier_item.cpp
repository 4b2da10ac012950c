#include "shell/tray/status_notifier_item.h"

#include <string_view>
#include <utility>

namespace tovek::shell {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

GVariant* pixmaps_variant(const std::vector<IconPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

struct StatusNotifierItem::Impl {
  GDBusConnection* bus = nullptr;
  ItemLook look;
  ItemEvents events;
  guint registration = 0;
  guint watch = 0;
  GCancellable* cancellable = nullptr;
  bool shown = false;

  ~Impl() {
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watch != 0) g_bus_unwatch_name(watch);
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (bus != nullptr) g_object_unref(bus);
  }

  void tell(bool now_shown, const std::string& reason) {
    shown = now_shown;
    if (events.host_changed) events.host_changed(now_shown, reason);
  }

  // Every watcher that appears, the first one included, is told of the item by its object path (the
  // watcher reads the bus name from the call).
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    g_dbus_connection_call(bus, owner, kWatcherPath, kStatusNotifierWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, impl->cancellable,
                           &Impl::on_registered, impl);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply != nullptr) {
      static_cast<Impl*>(self)->tell(true, {});
      return;
    }
    // A cancelled call means the item is gone: `self` must not be touched.
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) static_cast<Impl*>(self)->tell(false, "the notification area refused the item");
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->shown) impl->tell(false, "the notification area went away");
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view name(method);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      if (impl->events.activate) impl->events.activate();
    } else if (name == "ContextMenu") {
      gint32 x = 0;
      gint32 y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      if (impl->events.context_menu) impl->events.context_menu(x, y);
    }
    // SecondaryActivate and Scroll mean nothing to this item.
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer self) {
    const auto* impl = static_cast<const Impl*>(self);
    const ItemLook& look = impl->look;
    const std::string_view name(property);
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(look.id.c_str());
    if (name == "Title") return g_variant_new_string(look.title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(look.icon_name.c_str());
    if (name == "IconPixmap") return pixmaps_variant(look.icon_pixmaps);
    if (name == "OverlayIconName") return g_variant_new_string(look.overlay_name.c_str());
    if (name == "OverlayIconPixmap") return pixmaps_variant(look.overlay_pixmaps);
    if (name == "AttentionIconName" || name == "AttentionMovieName") return g_variant_new_string("");
    if (name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), look.tooltip.c_str(), look.tooltip_text.c_str());
    }
    // Not a menu-only item: the primary click is the item's own (Activate), the menu is for the
    // context click.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(look.menu_path.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return nullptr;
  }
};

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusNotifierItem::~StatusNotifierItem() = default;

std::expected<std::unique_ptr<StatusNotifierItem>, std::string> StatusNotifierItem::export_on(GDBusConnection* bus,
                                                                                              ItemLook look,
                                                                                              ItemEvents events) {
  GDBusInterfaceInfo* info = item_interface_info();
  if (bus == nullptr || info == nullptr || !g_variant_is_object_path(look.menu_path.c_str())) {
    return std::unexpected("the notification area item could not be created");
  }
  auto impl = std::make_unique<Impl>();
  impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  impl->look = std::move(look);
  impl->events = std::move(events);
  impl->cancellable = g_cancellable_new();
  static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_get, nullptr, {}};
  impl->registration = g_dbus_connection_register_object(bus, kItemPath, info, &vtable, impl.get(), nullptr, nullptr);
  if (impl->registration == 0) return std::unexpected("the notification area item could not be created");
  impl->watch =
      g_bus_watch_name_on_connection(bus, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     &Impl::on_watcher_appeared, &Impl::on_watcher_vanished, impl.get(), nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

void StatusNotifierItem::set_tooltip_text(const std::string& text) {
  if (impl_->look.tooltip_text == text) return;
  impl_->look.tooltip_text = text;
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr,
                                nullptr);
}

void StatusNotifierItem::set_overlay(const std::string& name, std::vector<IconPixmap> pixmaps) {
  if (impl_->look.overlay_name == name && impl_->look.overlay_pixmaps == pixmaps) return;
  impl_->look.overlay_name = name;
  impl_->look.overlay_pixmaps = std::move(pixmaps);
  g_dbus_connection_emit_signal(impl_->bus, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewOverlayIcon", nullptr,
                                nullptr);
}

std::vector<IconPixmap> icon_pixmaps_of(GdkPixbuf* pixbuf) {
  std::vector<IconPixmap> pixmaps;
  if (pixbuf == nullptr) return pixmaps;
  for (const int size : {16, 22, 32, 48, 64}) {
    g_autoptr(GdkPixbuf) scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
    if (scaled == nullptr) continue;
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(scaled) ? GDK_PIXBUF(g_object_ref(scaled))
                                                                 : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    if (rgba == nullptr || gdk_pixbuf_get_n_channels(rgba) != 4 || gdk_pixbuf_get_bits_per_sample(rgba) != 8) continue;
    IconPixmap p;
    p.width = gdk_pixbuf_get_width(rgba);
    p.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    p.argb.reserve(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
    for (int y = 0; y < p.height; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < p.width; ++x) {
        const guchar* px = row + static_cast<std::ptrdiff_t>(x) * 4;  // R, G, B, A
        p.argb.insert(p.argb.end(), {px[3], px[0], px[1], px[2]});
      }
    }
    pixmaps.push_back(std::move(p));
  }
  return pixmaps;
}

}  // namespace tovek::shell
