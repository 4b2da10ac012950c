"""End to end: pair the computer from the demo page, then drive it with signed requests from the gateway."""
import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import ARTIFACTS, BUILD, DATA_DIR, HOME, SESSION, TOVEK, wait_for  # noqa: E402

DEVSERVER = os.path.join(BUILD, "bin", "tovek-devserver")


class Road(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        ready = os.path.join(SESSION, "devserver-ready.json")
        cls.devserver = subprocess.Popen(
            [DEVSERVER, "serve", "--gateway-port", "0", "--ready-file", ready],
            stdout=open(os.path.join(ARTIFACTS, "devserver.log"), "w"), stderr=subprocess.STDOUT)
        wait_for("the devserver", lambda: os.path.exists(ready) and os.path.getsize(ready) > 0, 30)
        cls.web_port = json.load(open(ready))["webPort"]
        env = dict(os.environ)
        env.pop("TOVEK_APP_URL", None)
        cls.app_log = open(os.path.join(ARTIFACTS, "tovek.log"), "w")
        cls.app = subprocess.Popen([TOVEK], env=env, stdout=cls.app_log, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.app, cls.devserver):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()

    # -- helpers --------------------------------------------------------------------------------------------
    def api(self, path, body=None):
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.web_port, path),
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "X-Tovek-Operator": "1"},
            method="GET" if body is None else "POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    def operator(self, *args):
        out = subprocess.run([DEVSERVER, *args, "--port", str(self.web_port)], capture_output=True, text=True,
                             timeout=120)
        try:
            return json.loads(out.stdout)
        except ValueError:
            raise AssertionError("the operator client said %r (standard error %r, status %d)"
                                 % (out.stdout, out.stderr, out.returncode))

    def page(self, action):
        before = len(self.api("/api/page/reports"))
        self.api("/api/page/action", {"action": action})
        reports = wait_for("the page to " + action,
                           lambda: [r for r in self.api("/api/page/reports")[before:] if r["action"] == action], 60)
        return reports[0]

    def events(self):
        return self.api("/api/events")

    def screenshot(self, name):
        subprocess.run(["import", "-window", "root", os.path.join(ARTIFACTS, name)], check=False, timeout=30)

    def response(self, *args):
        answer = self.operator(*args)
        self.assertTrue(answer["ok"], answer)
        return answer["response"]

    # -- the road ---------------------------------------------------------------------------------------------
    def test_road(self):
        info = self.page("info")
        self.assertTrue(info["ok"], info)
        self.assertFalse(info["value"]["paired"])

        paired = self.page("pair")
        self.assertTrue(paired["ok"], paired)
        self.assertEqual(paired["value"], {"ok": True})
        wait_for("the device to show as connected",
                 lambda: any(d["connected"] for d in self.api("/api/devices")), 30)
        record = json.load(open(os.path.join(DATA_DIR, "device.json")))
        self.assertTrue(record["paired"])
        self.page("info")
        time.sleep(0.5)  # let the page paint the new state before the picture; nothing is asserted on timing
        self.screenshot("paired-dashboard.png")

        res = self.response("exec", "printf 'h\\303\\251llo\\n'; echo oops >&2; exit 3")
        self.assertTrue(res["ok"], res)
        self.assertEqual(res["result"]["exitCode"], 3)
        self.assertEqual(res["result"]["stdout"], "h\u00e9llo\n")
        self.assertEqual(res["result"]["stderr"], "oops\n")

        res = self.response("write", "~/road/note.txt", "from the gateway\n")
        self.assertTrue(res["ok"], res)
        self.assertEqual(res["result"]["bytes"], 17)
        self.assertEqual(open(os.path.join(HOME, "road", "note.txt")).read(), "from the gateway\n")
        res = self.response("read", "~/road/note.txt")
        self.assertEqual(res["result"], {"bytes": 17, "content": "from the gateway\n"})

        os.makedirs(os.path.join(HOME, ".ssh"), exist_ok=True)
        with open(os.path.join(HOME, ".ssh", "id_ed25519"), "w") as f:
            f.write("secret\n")
        res = self.response("read", "~/.ssh/id_ed25519")
        self.assertFalse(res["ok"])
        self.assertEqual(res["code"], "denied_path")

        self.assertTrue(self.page("pause")["ok"])
        wait_for("the gateway to see the pause", lambda: any("paused" in e for e in self.events()), 30)
        res = self.response("exec", "echo should not run")
        self.assertEqual((res["ok"], res["code"], res["message"]), (False, "paused", "paused"))
        self.assertTrue(self.page("resume")["ok"])
        wait_for("the gateway to see the resume", lambda: any("resumed" in e for e in self.events()), 30)

        self.assertTrue(self.page("forget")["ok"])
        wait_for("the gateway to see the link close",
                 lambda: any(("closed the link" in e or "link ended" in e) for e in self.events()), 30)
        path = os.path.join(DATA_DIR, "device.json")
        if os.path.exists(path):
            after = json.load(open(path))
            self.assertEqual({k: v for k, v in after.items() if v not in (None, False)}, {})
        self.assertFalse(any(name.startswith("device-key") for name in os.listdir(DATA_DIR)))
        self.screenshot("forgotten.png")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
