"""End to end, the real program in a real window under a private desktop session: the application page at
/app with the user-agent token, outside links handed to the system opener, same-origin links loading in
the window, window.open never making a second window, the German offline page (a screenshot kept), a
second launch showing the one window, and the geometry kept across a restart."""
import json
import os
import queue
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import http.server
import urllib.parse

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import (APP_ID, ARTIFACTS, BUILD, DATA_DIR, SESSION, TOVEK,  # noqa: E402,F401
                             install_stand_in_browser, opened_urls, wait_for)

TOKEN = "TovekDesktop/linux"


# Every application page runs this driver: it asks the test for a script, runs it and posts the value back,
# so the test can act inside the page the window shows. A script that leaves the page puts that step in
# window.afterAnswer, which runs once the value has reached the test: leaving earlier could cancel the post.
DRIVER = b"""<script>
(async function poll() {
  try {
    const r = await fetch("/cmd?page=" + encodeURIComponent(location.pathname), {cache: "no-store"});
    const code = await r.text();
    if (code) {
      let value;
      try { value = await (0, eval)(code); } catch (e) { value = "error: " + e; }
      await fetch("/result", {method: "POST", body: JSON.stringify(value === undefined ? null : value)});
      const after = window.afterAnswer;
      window.afterAnswer = null;
      if (typeof after === "function") after();
    }
  } catch (e) {}
  setTimeout(poll, 50);
})();
</script>"""


class Site(http.server.ThreadingHTTPServer):
    """The web application's stand-in: pages with the driver, a command queue and the values sent back."""

    def __init__(self):
        self.seen = []
        # Bumped when a program run ends: a command fetch still waiting for that run's page must not take
        # a command meant for the next run's page.
        self.generation = 0
        self.commands = queue.Queue()
        self.results = queue.Queue()
        super().__init__(("127.0.0.1", 0), Handler)

    def run(self, code, timeout=60):
        self.commands.put(code)
        return self.results.get(timeout=timeout)


def peer_gone(sock):
    """True when the other end has closed the connection."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        return bool(readable) and sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    def send_body(self, body, content_type="text/html; charset=utf-8"):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802
        path = urllib.parse.urlsplit(self.path).path
        if path == "/cmd":
            generation = self.server.generation
            try:
                code = self.server.commands.get(timeout=0.5)
            except queue.Empty:
                code = ""
            # A page that navigated away while its fetch waited has closed this connection: its command
            # goes back for the next page instead of being lost.
            if code and (generation != self.server.generation or peer_gone(self.connection)):
                self.server.commands.put(code)
                code = ""
            try:
                self.send_body(code.encode(), "text/plain")
            except OSError:
                if code:
                    self.server.commands.put(code)
            return
        self.server.seen.append(self.path)
        title = path.strip("/") or "root"
        body = b"<!doctype html><title>" + title.encode() + b"</title><p>" + title.encode() + b"</p>"
        body += b'<a id="out" href="https://www.tovek.com/pricing">pricing</a>'
        body += b' <a id="same" href="/projects/7">project</a>'
        self.send_body(body + DRIVER)

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        if urllib.parse.urlsplit(self.path).path == "/result":
            self.server.results.put(json.loads(data))
        self.send_body(b"", "text/plain")

    def log_message(self, *args):
        pass


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    return done.stdout.split()


def program_windows(pid, visible=True):
    """The X windows of the program titled like the main window (mapped ones only, by default)."""
    args = ["search", "--all", "--pid", str(pid), "--name", "^Tovek$"]
    if visible:
        args.insert(1, "--onlyvisible")
    return xdotool(*args)


def geometry(window):
    """(x, y, width, height) of an X window."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                         timeout=30).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        install_stand_in_browser()
        cls.site = Site()
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.origin = "http://127.0.0.1:%d" % cls.site.server_address[1]
        cls.env = dict(os.environ, TOVEK_APP_URL=cls.origin + "/")
        cls.env.pop("TOVEK_BROWSER_SIGN_IN", None)
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.stop_app()
        cls.site.shutdown()

    @classmethod
    def start_app(cls, name, **extra_env):
        log = open(os.path.join(ARTIFACTS, name + ".log"), "w")
        cls.app = subprocess.Popen([TOVEK], env=dict(cls.env, **extra_env), stdout=log, stderr=subprocess.STDOUT)

    @classmethod
    def stop_app(cls):
        cls.site.generation += 1
        if cls.app is not None and cls.app.poll() is None:
            cls.app.send_signal(signal.SIGTERM)
            try:
                return cls.app.wait(30)
            except subprocess.TimeoutExpired:
                cls.app.kill()
        return None if cls.app is None else cls.app.returncode

    def page(self, code):
        return self.site.run(code)

    def test_window(self):
        self.start_app("first")
        # The window shows the application at /app, and the page sees the user-agent token as a word.
        self.assertEqual(self.page("location.href"), self.origin + "/app")
        agent = self.page("navigator.userAgent")
        self.assertIn(TOKEN, agent.split())
        window = wait_for("the window", lambda: program_windows(self.app.pid))
        self.assertEqual(len(window), 1)
        self.assertEqual(geometry(window[0])[2:], (1200, 820))

        # A link to the product's web site goes to the system opener; the window stays on its page.
        self.assertEqual(self.page("document.getElementById('out').click(); 'clicked'"), "clicked")
        wait_for("the system opener", lambda: "https://www.tovek.com/pricing" in opened_urls())
        self.assertEqual(self.page("location.pathname"), "/app")

        # A same-origin link loads in the window.
        self.page("window.afterAnswer = () => document.getElementById('same').click(); 'clicking'")
        wait_for("the project page", lambda: "/projects/7" in self.site.seen)
        self.assertEqual(self.page("location.pathname"), "/projects/7")

        # window.open to a foreign page opens the system opener and no second window; a same-origin one
        # loads in the main window.
        self.assertEqual(self.page("String(window.open('https://example.org/article'))"), "null")
        wait_for("the opener for window.open", lambda: "https://example.org/article" in opened_urls())
        self.page("window.afterAnswer = () => window.open('/docs/1', '_blank'); 'opening'")
        wait_for("the same-origin window.open", lambda: "/docs/1" in self.site.seen)
        self.assertEqual(self.page("location.pathname"), "/docs/1")
        self.assertEqual(program_windows(self.app.pid), window)

        # A second launch ends at once, leaves the one process and brings the (here unmapped) window back.
        xdotool("windowunmap", "--sync", window[0])
        self.assertEqual(program_windows(self.app.pid), [])
        second = subprocess.run([TOVEK], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIsNone(self.app.poll())
        self.assertEqual(wait_for("the window back", lambda: program_windows(self.app.pid)), window)

        # The geometry is written on exit and restored at the next start.
        xdotool("windowsize", "--sync", window[0], "900", "700")
        xdotool("windowmove", "--sync", window[0], "40", "50")
        wait_for("the new size", lambda: geometry(window[0]) == (40, 50, 900, 700), timeout=30)
        self.assertEqual(self.stop_app(), 0)
        with open(os.path.join(DATA_DIR, ".window-state.json")) as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"], saved["maximized"]),
                         (40, 50, 900, 700, False))

        # The second run speaks German (de-CH): its offline page, photographed for the record.
        self.start_app("second", LANGUAGE="de_CH")
        self.assertEqual(self.page("navigator.language"), "de-CH")
        window = wait_for("the window again", lambda: program_windows(self.app.pid))
        self.assertEqual(geometry(window[0]), (40, 50, 900, 700))
        self.page("window.afterAnswer = () => { location.href = 'tovek-local://localhost/offline.html'; }; 'going'")
        shot = os.path.join(ARTIFACTS, "offline-de-CH.png")
        wait_for("the offline page on screen", lambda: shows_offline_page(shot), timeout=60, interval=0.5)
        self.assertEqual(self.stop_app(), 0)


def shows_offline_page(shot):
    """Takes a screenshot; true once it holds the offline page's button colour, which no application page
    here uses."""
    if subprocess.run(["import", "-window", "root", shot], capture_output=True, timeout=30).returncode != 0:
        return False
    histogram = subprocess.run(["convert", shot, "-format", "%c", "histogram:info:-"], capture_output=True,
                               text=True, timeout=30).stdout
    return "#173F93" in histogram.upper()


if __name__ == "__main__":
    unittest.main(verbosity=2)
