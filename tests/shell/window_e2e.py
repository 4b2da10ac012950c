"""End to end, the real program in a real window under a private desktop session: the application page at
/app with the user-agent token, outside links handed to the system opener (also on the user's Ctrl and
middle clicks), same-origin links loading in the window, window.open never making a second window, frames of
another origin that can open nothing, start no sign-in, move nothing and download nothing, the bridge under
the page's own content security policy, the German offline page (a screenshot kept), a second launch showing
the one window, and the geometry kept across a restart."""
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import unittest
import http.server
import urllib.parse
import uuid

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import (APP_ID, ARTIFACTS, BUILD, DATA_DIR, HOME, SESSION, TOVEK,  # noqa: E402,F401
                             PageHandler, install_stand_in_browser, opened_urls, wait_for)

TOKEN = "TovekDesktop/linux"


# Every application page runs this driver: it asks the test for a script meant for its page, runs it and
# posts the value back under the script's id, so the test can act inside the page the window shows. A
# navigation the main frame starts (a held one that leaves the page where it is among them) stops the
# document's requests in progress, so a command or its answer can be lost on the way: the page then asks
# again, is given the same command, and answers it again from what it kept, without running it twice. A
# command that leaves the page does so through afterAnswer(), once its answer is in.
DRIVER = b"""<script>
(function () {
  const doc = Math.random().toString(36).slice(2);
  const done = {};
  let after = [];
  window.afterAnswer = fn => { after.push(fn); };
  (async function poll() {
    try {
      const r = await fetch("/cmd?page=" + encodeURIComponent(location.pathname) + "&doc=" + doc, {cache: "no-store"});
      const command = await r.json();
      if (command) {
        if (!(command.id in done)) {
          let value;
          try { value = await (0, eval)(command.code); } catch (e) { value = "error: " + e; }
          done[command.id] = value === undefined ? null : value;
        }
        await fetch("/result?id=" + command.id, {method: "POST", body: JSON.stringify(done[command.id])});
        const run = after;
        after = [];
        run.forEach(fn => fn());
      }
    } catch (e) {}
    setTimeout(poll, 50);
  })();
})();
</script>"""


class Site(http.server.ThreadingHTTPServer):
    """The web application's stand-in: pages with the driver, commands for a given page and the values sent
    back.

    A command names the page it is for: a page that is going away may still have a command fetch on its way
    (the window has already asked for the next page), and a command for the next page is never handed to it.
    A command stays with the document it was handed to until its answer arrives; that document asks again
    only when the command or its answer was lost, and is given it again."""

    def __init__(self, handler):
        self.seen = []
        self.lock = threading.Condition()
        self.commands = []  # {"id", "page", "code", "generation", "doc"}
        self.results = {}
        # Bumped when a program run ends: a command fetch still waiting for that run's page must not take
        # a command meant for the next run's page.
        self.generation = 0
        super().__init__(("127.0.0.1", 0), handler)

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.server_address[1]

    def run(self, code, page, timeout=60):
        command = {"id": uuid.uuid4().hex, "page": page, "code": code, "doc": None}
        with self.lock:
            command["generation"] = self.generation
            self.commands.append(command)
            self.lock.notify_all()
            if not self.lock.wait_for(lambda: command["id"] in self.results, timeout):
                raise AssertionError("no answer from %s to %s" % (page, code))
            return self.results.pop(command["id"])

    def take(self, page, doc, generation):
        """The command this document was given and has not answered, else the first one for `page`, waiting a
        little for one."""
        with self.lock:
            def pick():
                if generation != self.generation:
                    return None
                for command in self.commands:
                    if command["doc"] == doc:
                        return command
                for command in self.commands:
                    if command["page"] == page and command["doc"] is None and command["generation"] == generation:
                        return command
                return None
            self.lock.wait_for(lambda: pick() is not None, 0.5)
            command = pick()
            if command is None:
                return None
            command["doc"] = doc
            return {"id": command["id"], "code": command["code"]}

    def answer(self, command_id, value):
        with self.lock:
            self.commands = [c for c in self.commands if c["id"] != command_id]
            self.results[command_id] = value
            self.lock.notify_all()


class Handler(PageHandler):
    # Pages of the application; a path not listed gets the plain page with the driver and two links.
    PAGES = {}
    HEADERS = {}

    def do_GET(self):  # noqa: N802
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        if path == "/cmd":
            query = urllib.parse.parse_qs(parts.query)
            command = self.server.take(query.get("page", [""])[0], query.get("doc", [""])[0], self.server.generation)
            self.send_body(json.dumps(command).encode(), "application/json")
            return
        self.server.seen.append(self.path)
        if path in self.PAGES:
            body, content_type, headers = self.PAGES[path](self.server)
            self.send_body(body, content_type, headers)
            return
        title = path.strip("/") or "root"
        body = b"<!doctype html><title>" + title.encode() + b"</title><p>" + title.encode() + b"</p>"
        body += b'<a id="out" href="https://www.tovek.com/pricing">pricing</a>'
        body += b' <a id="same" href="/projects/7">project</a>'
        body += b' <p><a id="elsewhere" href="https://example.org/ctrl">elsewhere</a>'
        body += b' <a id="same-ctrl" href="/projects/8">another project</a>'
        self.send_body(body + DRIVER)

    def do_POST(self):  # noqa: N802
        length = int(self.headers.get("Content-Length", "0"))
        data = self.rfile.read(length)
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/result":
            self.server.answer(urllib.parse.parse_qs(parts.query)["id"][0], json.loads(data))
        self.send_body(b"", "text/plain")


# A frame of another origin, and one nested in it: each moves itself where it is told.
FRAME = b"""<!doctype html><title>frame</title><body>%s<script>
addEventListener('message', e => {
  if (e.data.nested) { document.querySelector('iframe').contentWindow.postMessage({to: e.data.to}, '*'); return; }
  location.href = e.data.to;
});
</script>"""


class ForeignHandler(Handler):
    PAGES = {
        "/frame": lambda s: (FRAME % b"<iframe src='/nested'></iframe>", "text/html", ()),
        "/nested": lambda s: (FRAME % b"", "text/html", ()),
        "/report.csv": lambda s: (b"the foreign report", "text/csv",
                                  (("Content-Disposition", 'attachment; filename="report.csv"'),)),
    }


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
        cls.site = Site(Handler)
        cls.foreign = Site(ForeignHandler)
        for site in (cls.site, cls.foreign):
            threading.Thread(target=site.serve_forever, daemon=True).start()
        cls.origin = cls.site.origin
        frames = ("<!doctype html><title>frames</title><iframe src='%s/frame'></iframe>"
                  "<iframe style='display:none' src='%s/frame'></iframe>" % (cls.foreign.origin, cls.foreign.origin))
        Handler.PAGES = {
            "/app/frames": lambda s: (frames.encode() + DRIVER, "text/html", ()),
            "/app/strict": lambda s: (b"<!doctype html><title>strict</title>" + DRIVER, "text/html",
                                      (("Content-Security-Policy", "default-src 'self' 'unsafe-inline' 'unsafe-eval'"),)),
        }
        cls.env = dict(os.environ, TOVEK_APP_URL=cls.origin + "/")
        cls.env.pop("TOVEK_BROWSER_SIGN_IN", None)
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.stop_app()
        cls.site.shutdown()
        cls.foreign.shutdown()

    @classmethod
    def start_app(cls, name, **extra_env):
        cls.log_path = os.path.join(ARTIFACTS, name + ".log")
        log = open(cls.log_path, "w")
        cls.app = subprocess.Popen([TOVEK], env=dict(cls.env, **extra_env), stdout=log, stderr=subprocess.STDOUT)

    @classmethod
    def stop_app(cls):
        with cls.site.lock:
            cls.site.generation += 1
        if cls.app is not None and cls.app.poll() is None:
            cls.app.send_signal(signal.SIGTERM)
            try:
                return cls.app.wait(30)
            except subprocess.TimeoutExpired:
                cls.app.kill()
        return None if cls.app is None else cls.app.returncode

    def tearDown(self):
        self.stop_app()

    def page(self, code, page="/app"):
        return self.site.run(code, page)

    def said(self, line):
        with open(self.log_path) as f:
            return ("tovek: " + line) in f.read().splitlines()

    def click(self, window, element, page, *how):
        """A real click of the pointer on `element` of the page; `how` is xdotool's click and keys."""
        rect = self.page("JSON.stringify(document.getElementById('%s').getBoundingClientRect())" % element, page)
        rect = json.loads(rect)
        x, y = int(rect["x"] + rect["width"] / 2), int(rect["y"] + rect["height"] / 2)
        xdotool("mousemove", "--window", window, "--sync", str(x), str(y))
        xdotool(*how)
        # Away again: a move to where the pointer already is never ends.
        xdotool("mousemove_relative", "--sync", "7", "7")

    def test_frames_clicks_and_the_pages_policy(self):
        os.makedirs(os.path.join(HOME, "Downloads"), exist_ok=True)
        report = os.path.join(HOME, "Downloads", "report.csv")
        with open(report, "w") as f:
            f.write("the user's own report")
        self.start_app("frames")
        self.assertEqual(self.page("location.href"), self.origin + "/app")
        window = wait_for("the window", lambda: program_windows(self.app.pid))[0]
        before = len(opened_urls())

        # The user's Ctrl, Shift and middle clicks on an outside link open the system browser, once each; the
        # window stays.
        self.click(window, "elsewhere", "/app", "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        wait_for("the Ctrl click", lambda: opened_urls()[before:] == ["https://example.org/ctrl"])
        self.click(window, "elsewhere", "/app", "keydown", "shift", "click", "1", "keyup", "shift")
        wait_for("the Shift click", lambda: opened_urls()[before:] == ["https://example.org/ctrl"] * 2)
        self.click(window, "elsewhere", "/app", "click", "2")
        wait_for("the middle click", lambda: opened_urls()[before:] == ["https://example.org/ctrl"] * 3)
        self.assertEqual(self.page("location.pathname"), "/app")
        # On a link of the application, the new-window rule keeps it in the window.
        self.click(window, "same-ctrl", "/app", "keydown", "ctrl", "click", "1", "keyup", "ctrl")
        self.assertEqual(self.page("location.pathname", "/projects/8"), "/projects/8")

        # Frames of another origin try the product's site, a mail link, the sign-in path and the development
        # rewrite's form, themselves and from a frame nested in them: nothing opens, no sign-in, no move.
        self.page("afterAnswer(() => { location.href = '/app/frames'; }); 'going'", "/projects/8")
        loaded = ("document.readyState === 'complete' ? 'complete' : "
                  "new Promise(r => addEventListener('load', () => r('complete')))")
        self.assertEqual(self.page(loaded, "/app/frames"), "complete")
        for nested in ("false", "true"):
            for target in ("https://www.tovek.com/from-frame", "mailto:frame@example.com",
                           self.origin + "/auth/google?from=frame", "https://127.0.0.1/rewritten"):
                self.page("document.querySelector('iframe').contentWindow.postMessage({to: %s, nested: %s}, '*'); 1"
                          % (json.dumps(target), nested), "/app/frames")
        # The hidden frame's download.
        self.page("document.querySelectorAll('iframe')[1].contentWindow.postMessage({to: '/report.csv'}, '*'); 1",
                  "/app/frames")
        wait_for("the refused download", lambda: self.said("a download from a frame was refused"))
        # Last, the window's own link to the product's site: the one thing the opener is given from here on
        # (it has no mail handler here, so a mail link it were given would show in the log).
        self.page("afterAnswer(() => { location.href = 'https://www.tovek.com/control'; }); 1", "/app/frames")
        wait_for("the control link", lambda: "https://www.tovek.com/control" in opened_urls()[before:])
        self.assertEqual(opened_urls()[before:], ["https://example.org/ctrl"] * 3 + ["https://www.tovek.com/control"])
        with open(self.log_path) as f:
            self.assertNotIn("could not open", f.read())
        self.assertEqual(self.page("location.pathname", "/app/frames"), "/app/frames")
        self.assertFalse([p for p in self.site.seen if p.startswith(("/auth/google", "/rewritten"))])
        self.assertEqual(os.listdir(os.path.join(HOME, "Downloads")), ["report.csv"])
        with open(report) as f:
            self.assertEqual(f.read(), "the user's own report")

        # A page that allows only its own origin still reaches the shell: here the shell's answer is that the
        # application URL, overridden for the test, is not the build's origin (the page's own policy would
        # have stopped a request before it got that far).
        self.page("afterAnswer(() => { location.href = '/app/strict'; }); 1", "/app/frames")
        info = self.page("__TOVEK_DESKTOP__.device.info().then(i => typeof i.supported, e => 'rejected ' + e)",
                         "/app/strict")
        self.assertEqual(info, "rejected not_allowed: device_info")
        self.assertEqual(self.stop_app(), 0)

    def test_window(self):
        self.start_app("first")
        # The window shows the application at /app, and the page sees the user-agent token as a word.
        self.assertEqual(self.page("location.href"), self.origin + "/app")
        agent = self.page("navigator.userAgent")
        self.assertIn(TOKEN, agent.split())
        window = wait_for("the window", lambda: program_windows(self.app.pid))
        self.assertEqual(len(window), 1)
        self.assertEqual(geometry(window[0])[2:], (1200, 820))

        # The user's click on a link to the product's web site goes to the system opener; the window stays
        # on its page. (A script's click without the user is a popup and opens nothing outside.)
        self.click(window[0], "out", "/app", "click", "1")
        wait_for("the system opener", lambda: "https://www.tovek.com/pricing" in opened_urls())
        self.assertEqual(self.page("location.pathname"), "/app")

        # A same-origin link loads in the window.
        self.page("afterAnswer(() => document.getElementById('same').click()); 'clicking'")
        self.assertEqual(self.page("location.pathname", "/projects/7"), "/projects/7")

        # window.open to a foreign page on the user's click opens the system opener and no second window
        # (without a click it opens nothing outside); a same-origin one loads in the main window.
        self.assertEqual(self.page("String(window.open('https://example.org/no-click'))", "/projects/7"), "null")
        wait_for("the refusal", lambda: self.said("dropped 1 outside opens (one per click or key press, at most 5 a "
                                                  "minute without one)"))
        self.page("const b = document.createElement('button'); b.id = 'opener'; b.textContent = 'open';"
                  "b.style = 'position:fixed;left:0;top:200px;width:200px;height:80px';"
                  "b.onclick = () => { window.opened = String(window.open('https://example.org/article')); };"
                  "document.body.appendChild(b); 1", "/projects/7")
        self.click(window[0], "opener", "/projects/7", "click", "1")
        wait_for("the opener for window.open", lambda: "https://example.org/article" in opened_urls())
        self.assertEqual(self.page("window.opened", "/projects/7"), "null")
        self.assertNotIn("https://example.org/no-click", opened_urls())
        self.page("afterAnswer(() => window.open('/docs/1', '_blank')); 'opening'", "/projects/7")
        self.assertEqual(self.page("location.pathname", "/docs/1"), "/docs/1")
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
        self.page("afterAnswer(() => { location.href = 'tovek-local://localhost/offline.html'; }); 'going'")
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
