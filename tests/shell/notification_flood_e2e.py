"""End to end: a page that floods the desktop with notifications beside a live gateway link. The real program,
paired through the demo page, with a stand-in notification server on the test's bus: of 100,000 notifications
from the page a few are shown and the rest refused, the program's threads stay under 100, and a gateway request
in flight through the flood is answered, as is one after it."""
import json
import os
import queue
import subprocess
import sys
import threading
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import ARTIFACTS, DEVSERVER, SESSION, TOVEK, start_devserver, stop_program, wait_for  # noqa: E402

NOTIFICATION_SERVER = os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests", "shell_bridge", "notification_server.py")
REFUSED_LINE = "tovek: 99990 notifications from the page were refused (at most 10 a minute)"


def thread_count(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


class NotificationFlood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.notices = queue.Queue()
        cls.notifier = subprocess.Popen(["/usr/bin/python3", NOTIFICATION_SERVER, "actions,body"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=lambda: [cls.notices.put(line.strip()) for line in cls.notifier.stdout],
                         daemon=True).start()
        assert cls.notices.get(timeout=60) == "ready"
        cls.devserver, cls.ready = start_devserver()
        with open(cls.ready) as f:
            info = json.load(f)
        cls.web_port, cls.token = info["webPort"], info["operatorToken"]
        env = dict(os.environ)
        env.pop("TOVEK_APP_URL", None)
        cls.log_path = os.path.join(ARTIFACTS, "tovek.log")
        cls.app = subprocess.Popen([TOVEK], env=env, stdout=open(cls.log_path, "w"), stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.app, cls.devserver):
            stop_program(proc, 10)
        cls.notifier.stdin.close()
        cls.notifier.wait(10)

    def api(self, path, body=None):
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.web_port, path),
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "X-Tovek-Operator": self.token},
            method="GET" if body is None else "POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    def page(self, action):
        before = len(self.api("/api/page/reports"))
        self.api("/api/page/action", {"action": action})
        return wait_for("the page to " + action,
                        lambda: [r for r in self.api("/api/page/reports")[before:] if r["action"] == action], 120)[0]

    def operator(self, *args):
        return subprocess.Popen([DEVSERVER, *args, "--ready-file", self.ready], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def answer(self, client):
        out, err = client.communicate(timeout=120)
        try:
            return json.loads(out)["response"]
        except (ValueError, KeyError):
            raise AssertionError("the operator client said %r (%r)" % (out, err))

    def said(self):
        with open(self.log_path) as f:
            return f.read().splitlines()

    def test_a_notification_flood_leaves_the_program_and_its_link_answering(self):
        self.assertTrue(self.page("pair")["ok"])
        wait_for("the device to show as connected", lambda: any(d["connected"] for d in self.api("/api/devices")), 30)

        # A request that is still running while the page floods: it waits for the flood to end.
        started, flood_over = os.path.join(SESSION, "flood-started"), os.path.join(SESSION, "flood-over")
        during = self.operator("exec", "touch '%s'; while [ ! -e '%s' ]; do sleep 0.05; done; echo alive"
                               % (started, flood_over))
        wait_for("the request to run", lambda: os.path.exists(started), 60)

        most = [0]
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                most[0] = max(most[0], thread_count(self.app.pid))
                sampling.wait(0.02)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            flood = self.page("notify-flood")
        finally:
            sampling.set()
            sampler.join()
        open(flood_over, "w").close()

        self.assertTrue(flood["ok"], flood)
        self.assertEqual(flood["value"], {"shown": 10, "refused": 99990})
        self.assertLess(most[0], 100)
        self.assertGreater(most[0], 0)
        response = self.answer(during)
        self.assertTrue(response["ok"], response)
        self.assertEqual(response["result"]["stdout"], "alive\n")
        response = self.answer(self.operator("exec", "echo after"))
        self.assertEqual(response["result"]["stdout"], "after\n")
        wait_for("the line of refusals", lambda: REFUSED_LINE in self.said(), 120)
        self.assertEqual(self.said().count(REFUSED_LINE), 1)
        self.assertIsNone(self.app.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
