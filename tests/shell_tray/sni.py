#!/usr/bin/python3
"""A minimal notification-area host for tests, on the session bus.

  sni.py watch                      own org.kde.StatusNotifierWatcher; print "ready", then
                                    "registered <bus-name> <object-path>" for every item
  sni.py props  <bus> <path>        the item's properties as JSON (pixmaps as [width, height, bytes])
  sni.py activate <bus> <path>      the primary click on the item
  sni.py context-menu <bus> <path> <x> <y>
                                    the context click on the item, at a screen position
  sni.py layout <bus> <menu-path>   the menu's top-level entries as a JSON list
  sni.py click  <bus> <menu-path> <label>
                                    send a "clicked" event to the entry with that label
Importable as a module by test drivers.
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def watch():
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    loop = GLib.MainLoop()

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = params.unpack()
            # Items name either their object path (on their own bus name) or a bus name.
            if service.startswith("/"):
                bus, obj = sender, service
            else:
                bus, obj = service, "/StatusNotifierItem"
            entry = bus + obj
            items.append(entry)
            conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
            print("registered", bus, obj, flush=True)
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_bus(conn, name):
        conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        print("lost", flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    loop.run()


def _bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def _call(bus_name, path, iface, method, params, reply_type):
    return _bus().call_sync(bus_name, path, iface, method, params, GLib.VariantType(reply_type),
                            Gio.DBusCallFlags.NONE, 5000, None).unpack()


def props(bus_name, path):
    (values,) = _call(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                      GLib.Variant("(s)", (ITEM_IFACE,)), "(a{sv})")
    def pixmaps(value):
        return [[w, h, len(bytes(data))] for w, h, data in value]
    out = {}
    for key, value in values.items():
        if key.endswith("Pixmap"):
            out[key] = pixmaps(value)
        elif key == "ToolTip":
            name, icon, title, text = value
            out[key] = [name, pixmaps(icon), title, text]
        elif isinstance(value, (str, int, bool, list, tuple)):
            out[key] = value
    return out


def activate(bus_name, path):
    _call(bus_name, path, ITEM_IFACE, "Activate", GLib.Variant("(ii)", (0, 0)), "()")


def context_menu(bus_name, path, x, y):
    _call(bus_name, path, ITEM_IFACE, "ContextMenu", GLib.Variant("(ii)", (x, y)), "()")


def layout(bus_name, menu_path):
    _, (root_id, root_props, children) = _call(bus_name, menu_path, MENU_IFACE, "GetLayout",
                                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    entries = []
    for child in children:
        cid, cprops, _ = child
        entries.append({
            "id": cid,
            "label": cprops.get("label", ""),
            "type": cprops.get("type", "standard"),
            "toggle-type": cprops.get("toggle-type", ""),
            "toggle-state": cprops.get("toggle-state", -1),
            "enabled": cprops.get("enabled", True),
            "visible": cprops.get("visible", True),
            "shortcut": cprops.get("shortcut", []),
        })
    return entries


def click(bus_name, menu_path, label):
    for entry in layout(bus_name, menu_path):
        if entry["label"] == label:
            _call(bus_name, menu_path, MENU_IFACE, "Event",
                  GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
            return True
    return False


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "watch":
        watch()
    elif cmd == "props":
        print(json.dumps(props(argv[2], argv[3])))
    elif cmd == "activate":
        activate(argv[2], argv[3])
        print("ok")
    elif cmd == "context-menu":
        context_menu(argv[2], argv[3], int(argv[4]), int(argv[5]))
        print("ok")
    elif cmd == "layout":
        print(json.dumps(layout(argv[2], argv[3])))
    elif cmd == "click":
        if not click(argv[2], argv[3], argv[4]):
            print("no entry labelled " + argv[4], file=sys.stderr)
            return 1
        print("ok")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
