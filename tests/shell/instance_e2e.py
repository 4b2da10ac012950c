"""End to end: a launch that can neither register the program's name on the session bus nor reach the instance
holding it (here another process owns the name and does not answer as the program) says so in one line, and,
started without a terminal (from the desktop's menu), in a dialog as well."""
import os
import pty
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import APP_ID, TOVEK, wait_for  # noqa: E402

SQUATTER = """
import sys
from gi.repository import Gio, GLib
Gio.bus_own_name(Gio.BusType.SESSION, sys.argv[1], Gio.BusNameOwnerFlags.NONE, None,
                 lambda *a: print("owned", flush=True), lambda *a: print("lost", flush=True))
GLib.MainLoop().run()
"""
PREFIX = "tovek: could not start: cannot register on the session bus or reach the running instance: "


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout.split()


class TakenName(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.squatter = subprocess.Popen(["/usr/bin/python3", "-c", SQUATTER, APP_ID], stdout=subprocess.PIPE, text=True)
        assert cls.squatter.stdout.readline().strip() == "owned"

    @classmethod
    def tearDownClass(cls):
        cls.squatter.terminate()
        cls.squatter.wait(30)

    def test_from_a_terminal_one_line(self):
        leader, follower = pty.openpty()
        done = subprocess.run([TOVEK], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower,
                              timeout=60)
        os.close(follower)
        said = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            said += chunk
        os.close(leader)
        self.assertEqual(done.returncode, 1)
        lines = said.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(PREFIX), lines)

    def test_from_the_menu_a_dialog_too(self):
        proc = subprocess.Popen([TOVEK], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        try:
            dialog = wait_for("the dialog", lambda: xdotool("search", "--onlyvisible", "--pid", str(proc.pid),
                                                            "--name", "^Tovek$"))[0]
            xdotool("windowfocus", "--sync", dialog)
            xdotool("key", "Escape")
            _, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 1)
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(PREFIX), lines)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
