"""End to end, the real program under a private desktop session as a user starts it from a terminal: a
second launch with arguments it cannot use is told so on its own terminal, --version and a wrong option
are answered by the launching process while the window runs, and a program run from the build tree
writes a per-user desktop entry that desktop-file-validate accepts."""
import http.server
import os
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import APP_ID, TOVEK, PageHandler, wait_for  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402


class Page(PageHandler):
    def do_GET(self):  # noqa: N802
        self.send_body(b"<!doctype html><title>app</title><p>app</p>")


def name_has_owner(name):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack()[0]


def launch(*args):
    return subprocess.run([TOVEK, *args], capture_output=True, text=True, timeout=60)


class LaunchTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        env = dict(os.environ, TOVEK_APP_URL="http://127.0.0.1:%d/" % cls.site.server_address[1])
        cls.first = subprocess.Popen([TOVEK, "tovek:garbage"], env=env)
        wait_for("the first launch to own " + APP_ID, lambda: cls.first.poll() is not None or name_has_owner(APP_ID))
        assert cls.first.poll() is None, "the first launch ended"

    @classmethod
    def tearDownClass(cls):
        cls.first.send_signal(signal.SIGTERM)
        cls.first.wait(timeout=60)
        cls.site.shutdown()

    def test_a_second_launch_is_told_which_arguments_are_no_links_it_knows(self):
        done = launch("tovek:garbage", "tovek://open?to=/app", "notes.txt")
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = [line for line in done.stderr.splitlines() if line.startswith("tovek: ")]
        self.assertEqual(lines, ["tovek: tovek:garbage is not a link tovek knows",
                                 "tovek: notes.txt is not a link tovek knows"])

    def test_version_and_wrong_options_are_answered_by_the_launching_process(self):
        done = launch("--version")
        self.assertEqual((done.returncode, done.stdout), (0, "tovek %s\n" % os.environ["TOVEK_VERSION"]))
        done = launch("--no-such-option")
        self.assertEqual(done.returncode, 2)
        self.assertIn("tovek: Unknown option --no-such-option", done.stderr)
        self.assertIn("Usage:", done.stderr)
        self.assertIsNone(self.first.poll())

    def test_the_build_tree_program_writes_a_valid_per_user_entry(self):
        entry = os.path.join(os.environ["XDG_DATA_HOME"], "applications", APP_ID + ".desktop")
        wait_for("the per-user desktop entry", lambda: os.path.exists(entry))
        with open(entry) as f:
            text = f.read()
        self.assertIn("\nExec=%s %%u\n" % os.path.realpath(TOVEK), text)
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
