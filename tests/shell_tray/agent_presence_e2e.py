"""End to end: what the user sees of their account's work on this computer. The real program paired through
the demo page, driven by signed requests from the devserver; the tray read by a small host on the test's
bus, notices caught by a stand-in notification server, the windows read and pressed through the
accessibility bus."""
import json
import os
import queue
import subprocess
import sys
import threading
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
import sni  # noqa: E402
from desktop_session import APP_ID, ARTIFACTS, HOME, TOVEK, DevserverOperator, provide_accessibility_bus, start_notification_server, stop_program, wait_for  # noqa: E402

provide_accessibility_bus()
from tray_and_sign_in_e2e import ask_window_to_close, main_window_of, map_state  # noqa: E402

PAUSE = "Pause Tovek on this computer"
ACTIVITY = "Activity\u2026"
LOGIN = "Start Tovek at login"
QUESTION = "A command from your Tovek account is running. Quit anyway?"
UNPAIRED = "Not paired: your Tovek account cannot use this computer"
CONNECTED = "Connected: your Tovek account can run commands on this computer"
PAUSED = "Paused: your Tovek account cannot run commands on this computer"
PAIRED_NOTICE = "This computer is paired with your Tovek account"
WORKING_NOTICE = "Your Tovek account is running commands on this computer"
CLOSE_NOTICE = "Tovek keeps running in the notification area"


def lines_of(stream, into):
    threading.Thread(target=lambda: [into.put(line.strip()) for line in stream], daemon=True).start()


def walk(node):
    """The accessible and all below it; parts that went away while being read are left out."""
    if node is None:
        return
    yield node
    try:
        children = [node.get_child_at_index(i) for i in range(node.get_child_count())]
    except GLib.Error:
        return
    for child in children:
        yield from walk(child)


def accessible_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def find_accessible(pid, role, name=None, under=None):
    """The first accessible of the program with that role (and name), or None."""
    root = under or accessible_app(pid)
    for node in walk(root):
        try:
            if node.get_role_name() == role and (name is None or node.get_name() == name):
                return node
        except GLib.Error:
            continue
    return None


def window_named(pid, title):
    """The program's shown toplevel with exactly that title (name searches ignore case and match parts)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", title],
                         capture_output=True, text=True).stdout.split()
    for w in out:
        name = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
        if name == title:
            return int(w)
    return None


def press(button):
    button.do_action(0)


def processes_running(*markers):
    """Processes whose command line holds one of `markers` (its words are separated by NUL bytes)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read()
        except OSError:
            continue
        if any(m.encode() in line for m in markers):
            found.append(int(pid))
    return found


class AgentPresence(DevserverOperator, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.notifier, cls.notices = start_notification_server("actions,body")
        cls.host_lines = queue.Queue()
        cls.host = subprocess.Popen(["/usr/bin/python3", sni.__file__, "watch"], stdout=subprocess.PIPE, text=True)
        lines_of(cls.host.stdout, cls.host_lines)
        assert cls.host_lines.get(timeout=30) == "ready"

        cls.start_operated_devserver()

        # The program is read through the accessibility bus, which the session leaves off by default.
        cls.env = dict(os.environ)
        for name in ("TOVEK_APP_URL", "NO_AT_BRIDGE", "GTK_A11Y"):
            cls.env.pop(name, None)
        cls.log_path = os.path.join(ARTIFACTS, "tovek.log")
        cls.app = subprocess.Popen([TOVEK], env=cls.env, stdout=open(cls.log_path, "w"), stderr=subprocess.STDOUT)
        cls.seen_notices = []

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.app, cls.devserver, cls.host):
            stop_program(proc, 10)
        cls.notifier.stdin.close()
        cls.notifier.wait(10)

    # -- helpers ---------------------------------------------------------------------------------------------
    def props(self):
        return sni.props(self.bus, self.item_path)

    def tooltip(self):
        return self.props()["ToolTip"][3]

    def wait_state(self, words, overlay):
        wait_for("the tray to say " + words, lambda: self.tooltip() == words)
        self.assertEqual(self.props()["OverlayIconName"], overlay)

    def entry(self, label):
        return next(e for e in sni.layout(self.bus, self.menu_path) if e["label"] == label)

    def click(self, label):
        self.assertTrue(sni.click(self.bus, self.menu_path, label))

    def wait_notice(self, summary):
        while True:
            try:
                line = self.notices.get(timeout=60)
            except queue.Empty:
                raise AssertionError("no notice %r; seen %r" % (summary, self.seen_notices))
            notice = json.loads(line)
            self.seen_notices.append(notice.get("summary"))
            if notice.get("summary") == summary:
                return notice

    def drain_notices(self):
        while True:
            try:
                self.seen_notices.append(json.loads(self.notices.get_nowait()).get("summary"))
            except queue.Empty:
                return

    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True).stdout.strip()
        return int(out) if out.isdigit() else None

    # -- the road --------------------------------------------------------------------------------------------
    def test_what_the_user_sees_and_can_stop(self):
        kind, self.bus, self.item_path = self.host_lines.get(timeout=60).split(" ")
        self.assertEqual(kind, "registered")
        self.menu_path = self.props()["Menu"]
        labels = [e["label"] for e in sni.layout(self.bus, self.menu_path)]
        self.assertEqual(labels, ["Show Tovek", PAUSE, "Quit", ACTIVITY, LOGIN])
        self.wait_state(UNPAIRED, "")
        self.assertFalse(self.entry(PAUSE)["enabled"])
        self.assertEqual(self.entry(LOGIN)["toggle-state"], 0)

        # Paired from the page: the tray says so, pausing becomes possible, and one notice says what the
        # account may now do here and where to stop it.
        self.assertEqual(self.page("pair")["value"], {"ok": True})
        self.wait_state(CONNECTED, "emblem-default")
        wait_for("the pause item", lambda: self.entry(PAUSE)["enabled"])
        self.assertIsNotNone(find_accessible(self.app.pid, "frame", "Tovek"))  # the main window, by its name
        paired = self.wait_notice(PAIRED_NOTICE)
        self.assertIn("Pause Tovek on this computer", paired["body"])
        self.assertIn("forget", paired["body"])

        # A running command is on the icon in words; the first one of the run is told, once.
        client = self.operator("exec", "sleep 3", "--id", "first-1")
        self.wait_state("running: sleep 3", "media-playback-start")
        working = self.wait_notice(WORKING_NOTICE)
        self.assertIn("sleep 3", working["body"])
        self.assertEqual(self.answer(client)["result"]["exitCode"], 0)
        self.wait_state(CONNECTED, "emblem-default")
        self.assertEqual(self.answer(self.operator("exec", "echo again", "--id", "second-1"))["result"]["exitCode"], 0)

        # The tray's pause, and back.
        self.click(PAUSE)
        self.wait_state(PAUSED, "media-playback-pause")
        self.click(PAUSE)
        self.wait_state(CONNECTED, "emblem-default")

        # Start at login: on writes a valid entry that starts the program hidden; off removes it.
        entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", APP_ID + ".desktop")
        self.click(LOGIN)
        wait_for("the autostart entry", lambda: os.path.exists(entry))
        wait_for("the login mark", lambda: self.entry(LOGIN)["toggle-state"] == 1)
        with open(entry) as f:
            self.assertIn(" --background\n", f.read())
        validated = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)
        self.click(LOGIN)
        wait_for("the autostart entry gone", lambda: not os.path.exists(entry))

        # The activity window: what runs now with its Stop, and the record, newest first.
        target = os.path.join(HOME, "stopped.txt")
        long_run = self.operator("exec", "sleep 45; echo finished > %s" % target, "--id", "long-1")
        wait_for("the long run on the icon", lambda: self.tooltip().startswith("running: sleep 45"))
        self.click(ACTIVITY)
        frame = wait_for("the activity window", lambda: find_accessible(self.app.pid, "frame", "Tovek activity"))
        running = find_accessible(self.app.pid, "list box", "Running now", frame)
        recent = find_accessible(self.app.pid, "list box", "Recent requests", frame)
        self.assertIsNotNone(running)
        self.assertIsNotNone(recent)
        stop_name = "Stop sleep 45; echo finished > %s" % target
        stop = wait_for("the Stop button", lambda: find_accessible(self.app.pid, "push button", stop_name, frame))
        def recent_rows():
            rows = [n.get_name() for n in walk(recent) if n.get_role_name() == "label" and n.get_name().strip()]
            return rows if len(rows) >= 2 and "again" in rows[0] + rows[1] else None
        rows = wait_for("the recent rows", recent_rows)
        self.assertIn("echo again", rows[0])   # newest first
        self.assertIn("sleep 3", rows[1])
        self.assertIn("exit 0", rows[1])
        press(stop)
        stopped = self.answer(long_run)
        self.assertEqual((stopped["ok"], stopped["code"], stopped["message"]), (False, "error", "cancelled"))
        wait_for("the stopped run's processes to end",
                 lambda: not processes_running("sleep\x0045", "sleep 45; echo finished"), 30)
        self.assertFalse(os.path.exists(target))
        wait_for("the empty running list", lambda: find_accessible(self.app.pid, "push button", stop_name) is None)
        wait_for("the stopped run in the record",
                 lambda: any("cancelled" in n.get_name() for n in walk(recent) if n.get_role_name() == "label"))

        # The tray click: the main window covered by the activity window is raised; the active one hidden.
        window = main_window_of(self.app.pid)
        self.assertEqual(map_state(window), "IsViewable")
        # The user works in the activity window, over the main one (what a window manager gives a click).
        activity = wait_for("the activity window", lambda: window_named(self.app.pid, "Tovek activity"))
        subprocess.run(["xdotool", "windowraise", str(activity), "windowfocus", str(activity)], check=True)
        wait_for("the activity window's focus", lambda: self.focused_window() == activity)
        sni.activate(self.bus, self.item_path)
        wait_for("the raised window", lambda: self.focused_window() == window)
        self.assertEqual(map_state(window), "IsViewable")
        sni.activate(self.bus, self.item_path)
        wait_for("the window hidden by the icon", lambda: map_state(window) == "IsUnMapped")

        # The first close to the tray says that the program keeps running; later closes say nothing.
        sni.activate(self.bus, self.item_path)
        wait_for("the window shown by the icon", lambda: map_state(window) == "IsViewable")
        ask_window_to_close(window)
        wait_for("the hidden window", lambda: map_state(window) == "IsUnMapped")
        self.wait_notice(CLOSE_NOTICE)
        self.click("Show Tovek")
        wait_for("the window shown again", lambda: map_state(window) == "IsViewable")
        ask_window_to_close(window)
        wait_for("the hidden window", lambda: map_state(window) == "IsUnMapped")

        # Quit while a command runs asks first; Cancel keeps the program, Quit ends it.
        quit_run = self.operator("exec", "sleep 45; echo finished > %s" % target, "--id", "long-2")
        wait_for("the second long run", lambda: self.tooltip().startswith("running: sleep 45"))
        self.click("Quit")
        question = wait_for("the quit question", lambda: find_accessible(self.app.pid, "label", QUESTION))
        dialog = question
        while dialog is not None and dialog.get_role_name() not in ("alert", "dialog"):
            dialog = dialog.get_parent()
        self.assertIsNotNone(dialog)
        self.assertEqual(dialog.get_name(), "Tovek")
        press(find_accessible(self.app.pid, "push button", "Cancel", dialog))
        wait_for("the question gone", lambda: find_accessible(self.app.pid, "label", QUESTION) is None)
        self.assertIsNone(self.app.poll())
        # Ctrl+Q in the window is the same Quit: it asks too.
        self.click("Show Tovek")
        wait_for("the window shown for Ctrl+Q", lambda: map_state(window) == "IsViewable")
        subprocess.run(["xdotool", "windowraise", str(window), "windowfocus", str(window)], check=True)
        wait_for("the window's focus", lambda: self.focused_window() == window)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        question = wait_for("the quit question after Ctrl+Q",
                            lambda: find_accessible(self.app.pid, "label", QUESTION))
        dialog = question
        while dialog.get_role_name() not in ("alert", "dialog"):
            dialog = dialog.get_parent()
        press(find_accessible(self.app.pid, "push button", "Cancel", dialog))
        wait_for("the question gone", lambda: find_accessible(self.app.pid, "label", QUESTION) is None)
        self.assertIsNone(self.app.poll())
        self.click("Quit")
        question = wait_for("the quit question again", lambda: find_accessible(self.app.pid, "label", QUESTION))
        dialog = question
        while dialog.get_role_name() not in ("alert", "dialog"):
            dialog = dialog.get_parent()
        press(find_accessible(self.app.pid, "push button", "Quit", dialog))
        self.assertEqual(self.app.wait(60), 0)
        quit_run.wait(120)

        # Quiet periods: one working notice for the run, one close notice ever.
        self.drain_notices()
        self.assertEqual(self.seen_notices.count(WORKING_NOTICE), 1, self.seen_notices)
        self.assertEqual(self.seen_notices.count(CLOSE_NOTICE), 1, self.seen_notices)
        self.assertEqual(self.seen_notices.count(PAIRED_NOTICE), 1, self.seen_notices)

        # The stopped run as --activity shows it.
        shown = subprocess.run([TOVEK, "--activity", "5"], capture_output=True, text=True, timeout=60)
        self.assertIn("failed: error (cancelled)", shown.stdout)

        # Started as at login: hidden in the tray, already paired and connected.
        type(self).app = subprocess.Popen([TOVEK, "--background"], env=self.env,
                                          stdout=open(os.path.join(ARTIFACTS, "tovek-background.log"), "w"),
                                          stderr=subprocess.STDOUT)
        kind, self.bus, self.item_path = self.host_lines.get(timeout=60).split(" ")
        self.wait_state(CONNECTED, "emblem-default")
        self.assertIsNone(window_named(self.app.pid, "Tovek"))
        self.menu_path = self.props()["Menu"]
        self.click("Show Tovek")
        wait_for("the window shown from the tray", lambda: window_named(self.app.pid, "Tovek"))
        self.drain_notices()
        self.assertEqual(self.seen_notices.count(PAIRED_NOTICE), 1, "a computer paired before the start is no news")


if __name__ == "__main__":
    unittest.main(verbosity=2)
