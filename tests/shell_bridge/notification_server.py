#!/usr/bin/python3
"""A stand-in desktop notification server on the session bus, for tests.

Owns org.freedesktop.Notifications, prints "ready" and then one JSON line per Notify call on stdout.
Reads commands on stdin: "click <id>" emits ActionInvoked(id, "default"), "close <id>" emits
NotificationClosed(id, 2). argv[1] is the comma-separated capability list; argv[2] "refuse" makes
every Notify call fail, as a server that cannot show anything would.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"

capabilities = [c for c in (sys.argv[1] if len(sys.argv) > 1 else "actions,body").split(",") if c]
refuse = len(sys.argv) > 2 and sys.argv[2] == "refuse"
# Ids differ between server runs, as a restarted server's would, so that a client still listening for an
# earlier server's notification cannot take a click meant for a new one.
state = {"next_id": os.getpid() * 1000 + 1, "connection": None}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test-server", "tovek", "1", "1.2")))
    elif method == "CloseNotification":
        invocation.return_value(None)
    elif method == "Notify" and refuse:
        invocation.return_dbus_error("org.freedesktop.Notifications.Error.Refused", "cannot show notifications")
        say(json.dumps({"refused": True}))
    elif method == "Notify":
        app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
        nid = replaces or state["next_id"]
        state["next_id"] += 1
        invocation.return_value(GLib.Variant("(u)", (nid,)))
        say(json.dumps({"id": nid, "app_name": app_name, "icon": icon, "summary": summary, "body": body,
                        "actions": actions, "hints": hints}, default=str))


def emit(signal, value):
    state["connection"].emit_signal(None, PATH, NAME, signal, value)


def on_stdin(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), "default")))
    elif len(words) == 2 and words[0] == "close":
        emit("NotificationClosed", GLib.Variant("(uu)", (int(words[1]), 2)))
    state["connection"].flush_sync(None)
    say("done " + line.strip())
    return True


def on_bus(connection, name):
    state["connection"] = connection
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object(PATH, node.interfaces[0], on_call, None, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda c, n: say("ready"), lambda c, n: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_stdin)
loop.run()
