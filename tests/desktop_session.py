"""What the end-to-end tests share inside a session of scripts/with-session: where things are, waiting on a
condition, stopping a program, starting the development server and driving it as its operator, a stand-in
notification server, a test site's request handler, and a stand-in system browser that records the links
it is given."""
import http.server
import json
import os
import queue
import signal
import subprocess
import threading
import time
import urllib.request

BUILD = os.environ["TOVEK_BUILD_DIR"]
SESSION = os.environ["TOVEK_SESSION_ROOT"]
HOME = os.environ["HOME"]
APP_ID = os.environ["TOVEK_APP_ID"]
ARTIFACTS = os.path.join(SESSION, "artifacts")
DATA_DIR = os.path.join(os.environ["XDG_DATA_HOME"], APP_ID)
TOVEK = os.path.join(BUILD, "bin", "tovek")
OPENED = os.path.join(SESSION, "opened.txt")
DEVSERVER = os.path.join(BUILD, "bin", "tovek-devserver")
NOTIFICATION_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shell_bridge", "notification_server.py")


class PageHandler(http.server.BaseHTTPRequestHandler):
    """A test site's request handler: `send_body` answers 200 with a body the web view does not cache, and
    nothing is logged."""

    def send_body(self, body, content_type="text/html; charset=utf-8", headers=()):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        try:
            self.wfile.write(body)
        except BrokenPipeError:
            pass  # the page went away before it read the answer

    def log_message(self, *args):
        pass


def wait_for(what, check, timeout=60.0, interval=0.1):
    """Polls `check` until it returns something true; the deadline only bounds a hung run."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def stop_program(proc, timeout=30):
    """Asks a program still running to end, and kills it if it has not within `timeout` seconds."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_devserver():
    """Starts the development server on a free gateway port and waits for its ready file; returns the
    process and the ready file's path. Its output goes to devserver.log among the artifacts."""
    ready = os.path.join(SESSION, "devserver-ready.json")
    proc = subprocess.Popen(
        [DEVSERVER, "serve", "--gateway-port", "0", "--ready-file", ready],
        stdout=open(os.path.join(ARTIFACTS, "devserver.log"), "w"), stderr=subprocess.STDOUT)
    wait_for("the devserver", lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, 30)
    return proc, ready


class DevserverOperator:
    """A test class's mixin that drives the development server as its operator: the web API with the
    operator's token, the demo page's actions, and the operator client. `start_operated_devserver` is called
    from setUpClass; `page_timeout` bounds the wait for one page action."""
    page_timeout = 60

    @classmethod
    def start_operated_devserver(cls):
        cls.devserver, cls.ready = start_devserver()
        with open(cls.ready) as f:
            info = json.load(f)
        cls.web_port, cls.token = info["webPort"], info["operatorToken"]

    def api(self, path, body=None):
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.web_port, path),
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "X-Tovek-Operator": self.token},
            method="GET" if body is None else "POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    def page(self, action):
        """Asks the demo page for `action` and returns the page's report of it."""
        before = len(self.api("/api/page/reports"))
        self.api("/api/page/action", {"action": action})
        return wait_for("the page to " + action,
                        lambda: [r for r in self.api("/api/page/reports")[before:] if r["action"] == action],
                        self.page_timeout)[0]

    def operator(self, *args):
        """Starts the operator client; its answer is read with answer()."""
        return subprocess.Popen([DEVSERVER, *args, "--ready-file", self.ready], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def answer(self, client):
        out, err = client.communicate(timeout=120)
        try:
            return json.loads(out)["response"]
        except (ValueError, KeyError):
            raise AssertionError("the operator client said %r (%r)" % (out, err))


def start_notification_server(capabilities):
    """Starts the stand-in notification server on the session's bus with those capabilities and waits until
    it holds the name; returns the process and a queue of the lines it writes, one per notification. It
    ends when its input is closed."""
    lines = queue.Queue()
    proc = subprocess.Popen(["/usr/bin/python3", NOTIFICATION_SERVER, capabilities], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [lines.put(line.strip()) for line in proc.stdout], daemon=True).start()
    assert lines.get(timeout=60) == "ready"
    return proc, lines


def install_stand_in_browser():
    """The system opener's default for web links becomes a script that records what it was given."""
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    recorder = os.path.join(SESSION, "record-open.sh")
    with open(recorder, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % OPENED)
    os.chmod(recorder, 0o755)
    with open(os.path.join(apps, "stand-in-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % recorder)
    config = os.environ["XDG_CONFIG_HOME"]
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "a") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n"
                "x-scheme-handler/https=stand-in-browser.desktop\n")


def opened_urls():
    """The links the stand-in browser was given, in order."""
    if not os.path.exists(OPENED):
        return []
    with open(OPENED) as f:
        return [line.strip() for line in f if line.strip()]


def provide_accessibility_bus():
    """Lets the session's bus start the accessibility bus, as a desktop's does, so that windows can be read
    the way a screen reader reads them. The session's bus activates only what its own folder holds."""
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not os.path.exists(launcher):
        raise AssertionError("the accessibility bus launcher is missing (package at-spi2-core)")
    with open(os.path.join(os.environ["TOVEK_SESSION_SERVICES"], "org.a11y.Bus.service"), "w") as f:
        f.write("[D-BUS Service]\nName=org.a11y.Bus\nExec=%s\n" % launcher)
