"""End to end, the real program under a private desktop session: its tray item seen by a small host on
the bus, the menu chosen over D-Bus, the browser sign-in handed to the system opener, and the sign-in
callback forwarded by a second launch."""
import base64
import ctypes
import hashlib
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
import sni  # noqa: E402
from desktop_session import (APP_ID, ARTIFACTS, BUILD, DATA_DIR, HOME, OPENED, SESSION, TOVEK,  # noqa: E402,F401
                             PageHandler, install_stand_in_browser, opened_urls, stop_program, wait_for)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(window_id):
    """What a window manager's close button sends: WM_DELETE_WINDOW through WM_PROTOCOLS."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    assert display, "no X display"
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window_id
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def main_window_of(pid):
    """The program's toplevel window titled "Tovek"."""
    def name_of(window_id):
        return subprocess.run(["xdotool", "getwindowname", window_id], capture_output=True, text=True).stdout.strip()

    def find():
        # Name searches ignore case, and GTK's hidden leader window is called "tovek".
        out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", "^Tovek$"],
                             capture_output=True, text=True).stdout.split()
        return next((int(w) for w in out if name_of(w) == "Tovek"), None)
    return wait_for("the main window", find)


def map_state(window_id):
    out = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True).stdout
    return next((line.split(":", 1)[1].strip() for line in out.splitlines() if "Map State:" in line), None)


APP_PAGE = b"""<!doctype html><title>app</title><p>app</p>
<script>
  // Once: the page asks for Google sign-in, then reports that it is still the page in the window.
  if (!sessionStorage.getItem("asked")) {
    sessionStorage.setItem("asked", "1");
    location.href = "/auth/google?next=%2Fprojects";
    setTimeout(() => fetch("/still-here"), 300);
  }
</script>"""


class Site(http.server.ThreadingHTTPServer):
    """The web application's stand-in: records every request path in order."""

    def __init__(self):
        self.requests = queue.Queue()
        self.seen = []
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(PageHandler):
    def do_GET(self):  # noqa: N802
        self.server.seen.append(self.path)
        self.server.requests.put(self.path)
        self.send_body(APP_PAGE if self.path.startswith("/app") else b"<!doctype html><title>page</title><p>page</p>")


def challenge_of(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode()


class TrayAndSignIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        install_stand_in_browser()
        cls.site = Site()
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.origin = "http://127.0.0.1:%d" % cls.site.server_address[1]

        cls.host_lines = queue.Queue()
        cls.host = subprocess.Popen(["/usr/bin/python3", sni.__file__, "watch"], stdout=subprocess.PIPE, text=True)
        threading.Thread(target=lambda: [cls.host_lines.put(l.strip()) for l in cls.host.stdout], daemon=True).start()
        assert cls.host_lines.get(timeout=30) == "ready"

        cls.env = dict(os.environ, TOVEK_APP_URL=cls.origin + "/")
        cls.env.pop("TOVEK_BROWSER_SIGN_IN", None)
        cls.app_log_path = os.path.join(ARTIFACTS, "tovek.log")
        cls.app = subprocess.Popen([TOVEK], env=cls.env, stdout=open(cls.app_log_path, "w"), stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.app, cls.host):
            stop_program(proc, 10)
        cls.site.shutdown()

    def wait_request(self, prefix):
        try:
            return wait_for("a request for " + prefix,
                            lambda: next((p for p in self.site.seen if p.startswith(prefix)), None))
        except AssertionError as e:
            raise AssertionError("%s; the site saw %s" % (e, self.site.seen)) from None

    def menu(self):
        return sni.layout(self.bus, self.menu_path)

    def entry(self, label):
        return next(e for e in self.menu() if e["label"] == label)

    def stored_paused(self):
        path = os.path.join(DATA_DIR, "device.json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f).get("paused")

    def test_tray_sign_in_and_callback(self):
        # The item registers with the host, with its menu.
        line = self.host_lines.get(timeout=60)
        kind, self.bus, path = line.split(" ")
        self.assertEqual(kind, "registered")
        props = sni.props(self.bus, path)
        self.assertEqual(props["Id"], "tovek")
        self.assertEqual(props["Title"], "Tovek")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["ToolTip"], ["", [], "Tovek", "Not paired: your Tovek account cannot use this computer"])
        self.assertIn(props["IconName"], ("", APP_ID))  # the theme name only once the icon is installed
        self.assertTrue(props["IconPixmap"])  # the window icon's pixels, which work from a build tree too
        self.item_path = path
        self.menu_path = props["Menu"]
        self.assertEqual([e["label"] for e in self.menu()][:3], ["Show Tovek", "Pause Tovek on this computer", "Quit"])
        self.assertEqual(self.entry("Pause Tovek on this computer")["toggle-type"], "checkmark")
        self.assertEqual(self.entry("Pause Tovek on this computer")["toggle-state"], 0)
        # Not paired: pausing means nothing yet, and a click on it is not taken.
        self.assertFalse(self.entry("Pause Tovek on this computer")["enabled"])
        self.assertTrue(sni.click(self.bus, self.menu_path, "Pause Tovek on this computer"))

        # The page asks for Google sign-in: the browser gets the sign-in URL, the window stays on its page.
        self.wait_request("/app")
        browser_url = wait_for("the system opener", lambda: next(iter(opened_urls()), None))
        self.wait_request("/still-here")
        self.assertFalse([p for p in self.site.seen if p.startswith("/auth/google")], self.site.seen)
        parsed = urllib.parse.urlsplit(browser_url)
        self.assertEqual("%s://%s" % (parsed.scheme, parsed.netloc), self.origin)
        self.assertEqual(parsed.path, "/auth/google")
        query = urllib.parse.parse_qsl(parsed.query)
        self.assertEqual([k for k, _ in query], ["next", "app_challenge", "app_callback"])
        self.assertEqual(query[0][1], "/projects")
        self.assertEqual(query[2][1], "tovek")
        challenge = query[1][1]
        self.assertEqual(len(challenge), 43)

        # The click on the insensitive pause item changed nothing.
        self.assertIsNone(self.stored_paused())
        self.assertEqual(self.entry("Pause Tovek on this computer")["toggle-state"], 0)

        # A second launch forwards the callback link: the window loads the callback page with the code
        # and the verifier whose challenge went to the browser; the second process ends at once.
        second = subprocess.run([TOVEK, "tovek://auth/app-callback?code=4%2F0Abc+d"], env=self.env,
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        callback = self.wait_request("/auth/app-callback")
        pairs = urllib.parse.parse_qsl(urllib.parse.urlsplit(callback).query)
        self.assertEqual([k for k, _ in pairs], ["code", "verifier"])
        self.assertEqual(pairs[0][1], "4/0Abc d")
        self.assertEqual(len(pairs[1][1]), 43)
        self.assertEqual(challenge_of(pairs[1][1]), challenge)
        self.assertEqual(self.app.poll(), None)

        # With the tray, closing the window only hides it; the tray's show item brings it back.
        window = main_window_of(self.app.pid)
        wait_for("the shown window", lambda: map_state(window) == "IsViewable")
        ask_window_to_close(window)
        wait_for("the hidden window", lambda: map_state(window) == "IsUnMapped")
        self.assertEqual(self.app.poll(), None)
        self.assertTrue(sni.click(self.bus, self.menu_path, "Show Tovek"))
        wait_for("the window shown again", lambda: map_state(window) == "IsViewable")

        # A left click on the icon hides the shown window and shows it again; a minimized one (taken
        # off screen as a window manager does) comes back instead of hiding.
        sni.activate(self.bus, self.item_path)
        wait_for("the window hidden by the icon", lambda: map_state(window) == "IsUnMapped")
        sni.activate(self.bus, self.item_path)
        wait_for("the window shown by the icon", lambda: map_state(window) == "IsViewable")
        subprocess.run(["xdotool", "windowunmap", str(window)], check=True)
        wait_for("the minimized window", lambda: map_state(window) == "IsUnMapped")
        sni.activate(self.bus, self.item_path)
        wait_for("the window restored by the icon", lambda: map_state(window) == "IsViewable")

        # Quit ends the program with code 0 and writes the window state.
        self.assertTrue(sni.click(self.bus, self.menu_path, "Quit"))
        self.assertEqual(self.app.wait(60), 0)
        self.assertTrue(os.path.exists(os.path.join(DATA_DIR, ".window-state.json")))
        with open(self.app_log_path) as f:
            log = f.read()
        self.assertNotIn("tray unavailable", log)

        # Started again by a link on a desktop whose notification area is gone: no tray, and the window
        # starts on the linked page instead of /app.
        self.host.terminate()
        self.host.wait(30)
        del self.site.seen[:]
        relaunch_log = os.path.join(ARTIFACTS, "tovek-relaunch.log")
        type(self).app = subprocess.Popen([TOVEK, "tovek://open?to=%2Fprojects%2F7"], env=self.env,
                                          stdout=open(relaunch_log, "w"), stderr=subprocess.STDOUT)
        self.wait_request("/projects/7")
        self.assertEqual(self.site.seen[0], "/projects/7", self.site.seen)
        wait_for("the tray line", lambda: "tovek: tray unavailable: " in open(relaunch_log).read())

        # A link opened through the desktop reaches the running program by the entry the first run wrote.
        entry = os.path.join(os.environ["XDG_DATA_HOME"], "applications", APP_ID + ".desktop")
        wait_for("the desktop entry", lambda: os.path.exists(entry))
        opener = subprocess.run(["xdg-open", "tovek://open?to=/inbox"], env=self.env, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(opener.returncode, 0, opener.stderr)
        self.wait_request("/inbox")
        self.assertEqual(self.app.poll(), None)

        # Without a tray, closing the window ends the program.
        ask_window_to_close(main_window_of(self.app.pid))
        self.assertEqual(self.app.wait(60), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
