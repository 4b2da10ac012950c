#include "shell/tray/dbus_menu.h"

#include <utility>

namespace tovek::shell {
namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* menu_interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// The menu's one layout never changes; only the marks do, and those travel as property updates.
constexpr guint32 kLayoutRevision = 1;
constexpr gint32 kRootId = 0;

}  // namespace

struct DbusMenu::Impl {
  GDBusConnection* bus = nullptr;
  std::string path;
  guint registration = 0;
  std::vector<DbusMenuEntry> entries;  // the entry at index i has the bus id i + 1
  Chosen on_chosen;

  ~Impl() {
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (bus != nullptr) g_object_unref(bus);
  }

  const DbusMenuEntry* entry(gint32 id) const {
    if (id < 1 || static_cast<std::size_t>(id) > entries.size()) return nullptr;
    return &entries[static_cast<std::size_t>(id - 1)];
  }

  // One item's properties, those named in `wanted` only (all when it is empty).
  GVariant* properties(gint32 id, GVariant* wanted) const {
    auto want = [wanted](const char* name) {
      if (wanted == nullptr || g_variant_n_children(wanted) == 0) return true;
      GVariantIter iter;
      g_variant_iter_init(&iter, wanted);
      const char* each = nullptr;
      while (g_variant_iter_next(&iter, "&s", &each)) {
        if (g_strcmp0(each, name) == 0) return true;
      }
      return false;
    };
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (id == kRootId) {
      if (want("children-display"))
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const DbusMenuEntry* e = entry(id)) {
      if (want("label")) g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(e->label.c_str()));
      if (want("enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e->enabled));
      if (e->checkable) {
        if (want("toggle-type"))
          g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        if (want("toggle-state"))
          g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(e->checked ? 1 : 0));
      }
    }
    return g_variant_builder_end(&props);
  }

  GVariant* layout(gint32 id, gint32 depth, GVariant* wanted) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == kRootId && depth != 0) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto child = static_cast<gint32>(i + 1);
        g_variant_builder_add(&children, "v", layout(child, 0, wanted));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, properties(id, wanted), &children);
  }

  void clicked(gint32 id) const {
    const DbusMenuEntry* e = entry(id);
    if (e != nullptr && e->enabled && on_chosen) on_chosen(e->id);
  }

  void tell_changed(gint32 id, const char* name, GVariant* value) const {
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", name, value);
    g_variant_builder_add(&updated, "(ia{sv})", id, &props);
    GVariantBuilder removed;
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kMenuInterface, "ItemsPropertiesUpdated",
                                  g_variant_new("(a(ia{sv})a(ias))", &updated, &removed), nullptr);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    const std::string_view name(method);
    if (name == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      g_autoptr(GVariant) wanted = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &wanted);
      if (parent != kRootId && impl->entry(parent) == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "no such item");
        return;
      }
      GVariant* tree = impl->layout(parent, depth, wanted);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, tree));
    } else if (name == "GetGroupProperties") {
      g_autoptr(GVariant) ids = nullptr;
      g_autoptr(GVariant) wanted = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &wanted);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      GVariantIter iter;
      g_variant_iter_init(&iter, ids);
      gint32 id = 0;
      while (g_variant_iter_next(&iter, "i", &id)) {
        if (id == kRootId || impl->entry(id) != nullptr) {
          g_variant_builder_add(&out, "(i@a{sv})", id, impl->properties(id, wanted));
        }
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (name == "GetProperty") {
      gint32 id = 0;
      const char* prop = nullptr;
      g_variant_get(params, "(i&s)", &id, &prop);
      g_autoptr(GVariant) all = g_variant_ref_sink(impl->properties(id, nullptr));
      g_autoptr(GVariant) value = g_variant_lookup_value(all, prop, nullptr);
      if (value == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                   "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      const bool click = g_strcmp0(event, "clicked") == 0;
      // Answered first: what the choice does may take the menu away (quit).
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (click) impl->clicked(id);
    } else if (name == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      std::vector<gint32> clicks;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
        if (id != kRootId && impl->entry(id) == nullptr) {
          g_variant_builder_add(&errors, "i", id);
        } else if (g_strcmp0(event, "clicked") == 0) {
          clicks.push_back(id);
        }
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
      for (gint32 c : clicks) impl->clicked(c);
    } else if (name == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
    }
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, gpointer) {
    const std::string_view name(property);
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return nullptr;
  }
};

DbusMenu::DbusMenu(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DbusMenu::~DbusMenu() = default;

std::expected<std::unique_ptr<DbusMenu>, std::string> DbusMenu::export_on(GDBusConnection* bus, const std::string& path,
                                                                          std::vector<DbusMenuEntry> entries,
                                                                          Chosen on_chosen) {
  GDBusInterfaceInfo* info = menu_interface_info();
  if (bus == nullptr || info == nullptr) return std::unexpected("the menu could not be exported");
  auto impl = std::make_unique<Impl>();
  impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
  impl->path = path;
  impl->entries = std::move(entries);
  impl->on_chosen = std::move(on_chosen);
  static const GDBusInterfaceVTable vtable = {&Impl::on_call, &Impl::on_get, nullptr, {}};
  impl->registration =
      g_dbus_connection_register_object(bus, path.c_str(), info, &vtable, impl.get(), nullptr, nullptr);
  if (impl->registration == 0) return std::unexpected("the menu could not be exported");
  return std::unique_ptr<DbusMenu>(new DbusMenu(std::move(impl)));
}

void DbusMenu::set_checked(std::string_view id, bool checked) {
  for (std::size_t i = 0; i < impl_->entries.size(); ++i) {
    DbusMenuEntry& e = impl_->entries[i];
    if (e.id != id || !e.checkable || e.checked == checked) continue;
    e.checked = checked;
    impl_->tell_changed(static_cast<gint32>(i + 1), "toggle-state", g_variant_new_int32(checked ? 1 : 0));
    return;
  }
}

void DbusMenu::set_enabled(std::string_view id, bool enabled) {
  for (std::size_t i = 0; i < impl_->entries.size(); ++i) {
    DbusMenuEntry& e = impl_->entries[i];
    if (e.id != id || e.enabled == enabled) continue;
    e.enabled = enabled;
    impl_->tell_changed(static_cast<gint32>(i + 1), "enabled", g_variant_new_boolean(enabled));
    return;
  }
}

}  // namespace tovek::shell
