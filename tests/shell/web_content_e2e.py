"""End to end, the real program under a private desktop session, against what a page may do to it: a flood of
window.open calls leaves one outside open, and the program still takes a deep link from a second start and
ends on SIGTERM; a web process that dies is reloaded once, and a second death within a minute shows the
program's own page, whose button loads the page again."""
import os
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import Handler, Site, program_windows, xdotool  # noqa: E402
from desktop_session import ARTIFACTS, TOVEK, install_stand_in_browser, opened_urls, wait_for  # noqa: E402


def web_processes(pid):
    """The web processes the program started (its children named like WebKit's web process)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and name.startswith("WebKitWebProces"):
            found.append(int(entry))
    return found


class WebContent(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        install_stand_in_browser()
        cls.site = Site(Handler)
        threading.Thread(target=cls.site.serve_forever, daemon=True).start()
        cls.origin = cls.site.origin
        cls.env = dict(os.environ, TOVEK_APP_URL=cls.origin + "/")
        cls.app = None

    @classmethod
    def tearDownClass(cls):
        cls.site.shutdown()

    def start_app(self, name):
        self.log_path = os.path.join(ARTIFACTS, name + ".log")
        self.log = open(self.log_path, "w")
        self.app = subprocess.Popen([TOVEK], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)

    def stop_app(self):
        with self.site.lock:
            self.site.generation += 1
        if self.app is not None and self.app.poll() is None:
            self.app.send_signal(signal.SIGTERM)
            try:
                return self.app.wait(30)
            except subprocess.TimeoutExpired:
                self.app.kill()
        return None if self.app is None else self.app.returncode

    def tearDown(self):
        self.stop_app()
        self.log.close()

    def page(self, code, page="/app"):
        return self.site.run(code, page)

    def said(self, line):
        with open(self.log_path) as f:
            return ("tovek: " + line) in f.read().splitlines()

    def test_a_flood_of_opens_leaves_one_and_the_program_answering(self):
        self.start_app("flood")
        self.assertEqual(self.page("location.pathname"), "/app")
        window = wait_for("the window", lambda: program_windows(self.app.pid))[0]
        before = len(opened_urls())
        # Five hundred window.open calls on one click of the user's: the click is worth one outside open.
        self.page("const b = document.createElement('button'); b.id = 'flood';"
                  "b.style = 'position:fixed;left:0;top:200px;width:200px;height:80px';"
                  "b.onclick = () => { for (let i = 0; i < 500; i++) window.open('https://example.org/flood/' + i); };"
                  "document.body.appendChild(b); 1")
        xdotool("mousemove", "--window", window, "--sync", "100", "240", "click", "1")
        wait_for("the count", lambda: self.said("dropped 499 outside opens (one per click or key press, at most 5 a "
                                                "minute without one)"))
        self.assertEqual(opened_urls()[before:], ["https://example.org/flood/0"])

        # The program still takes a deep link from a second start, and ends on SIGTERM.
        second = subprocess.run([TOVEK, "tovek://open?to=%2Fdeep"], env=self.env, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(self.page("location.pathname", "/deep"), "/deep")
        self.assertEqual(self.stop_app(), 0)

    def test_a_web_process_that_dies_is_reloaded_once(self):
        self.start_app("stopped")
        self.assertEqual(self.page("window.mark = 'before'; location.pathname"), "/app")
        seen = len(self.site.seen)
        os.kill(wait_for("the web process", lambda: web_processes(self.app.pid))[0], signal.SIGKILL)
        wait_for("the line", lambda: self.said("the page stopped (crashed); reloading"))
        # A new document of the same page.
        self.assertEqual(self.page("String(window.mark)"), "undefined")
        self.assertIn("/app", self.site.seen[seen:])

        # Again within the minute: the program's own page, not another reload; its button loads the page.
        os.kill(wait_for("the new web process", lambda: web_processes(self.app.pid))[0], signal.SIGKILL)
        wait_for("the second line", lambda: self.said("the page stopped again (crashed); not reloading it"))
        seen = len(self.site.seen)
        window = wait_for("the window", lambda: program_windows(self.app.pid))[0]
        # The button is the page's one control: Tab reaches it, Return presses it.
        wait_for("the button pressed", lambda: xdotool("key", "--window", window, "Tab", "Return") is not None and
                 "/app" in self.site.seen[seen:], timeout=60, interval=1)
        self.assertEqual(self.page("location.pathname"), "/app")
        self.assertEqual(self.stop_app(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
