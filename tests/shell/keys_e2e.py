"""End to end, the window's keys pressed with xdotool in the real program under a private desktop session:
Ctrl+R and F5 reload the page, Ctrl+plus, Ctrl+minus and Ctrl+0 zoom it, the zoom is kept with the window's
geometry across a restart, Ctrl+Q quits as the tray's Quit does and Ctrl+W closes the window as its close
button does (here without a tray, so the program ends with it)."""
import http.server
import json
import os
import queue
import subprocess
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import ARTIFACTS, DATA_DIR, TOVEK, PageHandler, wait_for  # noqa: E402

# Every load of the page says how wide its viewport is in CSS pixels: zooming in makes it narrower.
PAGE = b"""<!doctype html><title>app</title><p>app</p>
<script>fetch('/loaded?width=' + innerWidth);</script>"""


class Handler(PageHandler):
    def do_GET(self):  # noqa: N802
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/loaded":
            self.server.loads.put(int(urllib.parse.parse_qs(parts.query)["width"][0]))
            body = b""
        else:
            body = PAGE
        self.send_body(body)


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return done.stdout.split()


class Keys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        cls.site.loads = queue.Queue()
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.env = dict(os.environ, TOVEK_APP_URL="http://127.0.0.1:%d/" % cls.site.server_address[1])
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        if cls.app is not None and cls.app.poll() is None:
            cls.app.kill()
            cls.app.wait()
        cls.site.shutdown()

    def start(self, name):
        log = open(os.path.join(ARTIFACTS, "keys-" + name + ".log"), "w")
        type(self).app = subprocess.Popen([TOVEK], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        window = wait_for("the window", lambda: xdotool("search", "--onlyvisible", "--pid", str(self.app.pid),
                                                          "--name", "^Tovek$"))[0]
        # No window manager here: the keyboard focus is given by hand, and the pointer rests inside.
        xdotool("mousemove", "--window", window, "--sync", "300", "300")
        xdotool("windowfocus", "--sync", window)
        return window

    def loaded(self):
        """The viewport width of the page's next load."""
        return self.site.loads.get(timeout=60)

    def press(self, *keys):
        for key in keys:
            xdotool("key", "--clearmodifiers", key)

    def stored_zoom(self):
        with open(os.path.join(DATA_DIR, ".window-state.json")) as f:
            return json.load(f)["main"].get("zoomPercent", 100)

    def test_keys(self):
        self.start("first")
        width = self.loaded()
        self.assertEqual(width, 1200)

        self.press("ctrl+r")
        self.assertEqual(self.loaded(), width)
        self.press("F5")
        self.assertEqual(self.loaded(), width)

        # Two steps in and one out: 110 %; the page, reloaded, sees a narrower viewport.
        self.press("ctrl+plus", "ctrl+plus", "ctrl+minus", "ctrl+r")
        self.assertEqual(self.loaded(), width * 10 // 11)
        self.press("ctrl+0", "ctrl+r")
        self.assertEqual(self.loaded(), width)
        self.press("ctrl+equal", "ctrl+r")
        self.assertEqual(self.loaded(), width * 10 // 11)

        # Ctrl+Q ends the program as the tray's Quit does, and the zoom is kept with the geometry.
        self.press("ctrl+q")
        self.assertEqual(self.app.wait(60), 0)
        self.assertEqual(self.stored_zoom(), 110)

        # The next start opens at that zoom. Ctrl+W closes the window: without a tray the program ends.
        self.start("second")
        self.assertEqual(self.loaded(), width * 10 // 11)
        self.press("ctrl+minus")
        self.press("ctrl+w")
        self.assertEqual(self.app.wait(60), 0)
        self.assertEqual(self.stored_zoom(), 100)


if __name__ == "__main__":
    unittest.main(verbosity=2)
