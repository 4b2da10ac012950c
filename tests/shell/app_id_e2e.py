"""End to end, the window's name for the desktop: on Wayland (a headless weston of the test's own) its app id
is the desktop entry's name, so that a dock matches the window to its launcher; on X11 its WM_CLASS class is
still the entry's StartupWMClass."""
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import APP_ID, ARTIFACTS, BUILD, TOVEK, stop_program, wait_for  # noqa: E402


def entry_value(key):
    """A key of the desktop entry the build writes for installing."""
    with open(os.path.join(BUILD, "desktop", APP_ID + ".desktop")) as f:
        return next(line.split("=", 1)[1].strip() for line in f if line.startswith(key + "="))


class AppId(unittest.TestCase):
    def run_program(self, env, name):
        log = open(os.path.join(ARTIFACTS, name + ".log"), "w")
        proc = subprocess.Popen([TOVEK], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.addCleanup(self.stop, proc, log)
        return proc, log.name

    @staticmethod
    def stop(proc, log):
        stop_program(proc)
        log.close()

    @unittest.skipIf(shutil.which("weston") is None, "weston is not installed")
    def test_wayland_app_id_is_the_entry_name(self):
        socket = "wayland-tovek-test"
        weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"],
                                  stdout=open(os.path.join(ARTIFACTS, "weston.log"), "w"), stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (weston.terminate(), weston.wait(30)))
        wait_for("weston's socket", lambda: os.path.exists(os.path.join(os.environ["XDG_RUNTIME_DIR"], socket)))
        env = dict(os.environ, GDK_BACKEND="wayland", WAYLAND_DISPLAY=socket, WAYLAND_DEBUG="client",
                   TOVEK_APP_URL="http://127.0.0.1:9/")
        env.pop("DISPLAY", None)
        _, log = self.run_program(env, "wayland")

        def app_ids():
            with open(log, errors="replace") as f:
                return [line.split('set_app_id("', 1)[1].split('"', 1)[0] for line in f if "set_app_id(" in line]
        self.assertEqual(wait_for("the window's app id", app_ids)[0], APP_ID)
        self.assertEqual(entry_value("Name"), "Tovek")

    def test_x11_class_matches_the_entry(self):
        proc, _ = self.run_program(dict(os.environ, TOVEK_APP_URL="http://127.0.0.1:9/"), "x11")

        def window():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid), "--name", "^Tovek$"],
                                 capture_output=True, text=True).stdout.split()
            return out[0] if out else None
        wm_class = subprocess.run(["xprop", "-id", wait_for("the window", window), "WM_CLASS"], capture_output=True,
                                  text=True, timeout=30).stdout
        self.assertEqual(wm_class.strip(), 'WM_CLASS(STRING) = "%s", "%s"' % (APP_ID, entry_value("StartupWMClass")))


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        print("skipped: " + "; ".join(reason for _, reason in result.skipped))
        sys.exit(77)  # ctest's SKIP_RETURN_CODE
    sys.exit(0 if result.wasSuccessful() else 1)
