"""End to end: pair the computer from the demo page, then drive it with signed requests from the gateway."""
import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import APP_ID, ARTIFACTS, DATA_DIR, DEVSERVER, HOME, TOVEK, start_devserver, stop_program, wait_for  # noqa: E402

STATE_DIR = os.path.join(os.environ.get("XDG_STATE_HOME", os.path.join(HOME, ".local", "state")), APP_ID)


class Road(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.devserver, ready = start_devserver()
        cls.ready = ready
        assert os.stat(ready).st_mode & 0o777 == 0o600, "the ready file holds the operator token"
        with open(ready) as f:
            ready_info = json.load(f)
        cls.web_port = ready_info["webPort"]
        cls.token = ready_info["operatorToken"]
        env = dict(os.environ)
        env.pop("TOVEK_APP_URL", None)
        cls.app_log = open(os.path.join(ARTIFACTS, "tovek.log"), "w")
        cls.app = subprocess.Popen([TOVEK], env=env, stdout=cls.app_log, stderr=subprocess.STDOUT)

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.app, cls.devserver):
            stop_program(proc, 10)

    # -- helpers --------------------------------------------------------------------------------------------
    def api(self, path, body=None, token=None):
        req = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.web_port, path),
            data=None if body is None else json.dumps(body).encode(),
            headers={"Content-Type": "application/json", "X-Tovek-Operator": self.token if token is None else token},
            method="GET" if body is None else "POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    def operator(self, *args):
        """The operator client's answer and exit status; it finds the devserver and its token in the ready file."""
        out = subprocess.run([DEVSERVER, *args, "--ready-file", self.ready], capture_output=True, text=True,
                             timeout=120)
        try:
            return json.loads(out.stdout), out.returncode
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
        """The device's response; the client's "ok" and exit status follow the device's verdict."""
        answer, status = self.operator(*args)
        response = answer["response"]
        self.assertEqual(answer["ok"], response["ok"], answer)
        self.assertEqual(status, 0 if response["ok"] else 1, answer)
        return response

    def activity_lines(self, count):
        path = os.path.join(STATE_DIR, "activity.jsonl")

        def lines():
            if not os.path.exists(path):
                return []
            with open(path) as f:
                return f.read().splitlines()
        wait_for("%d activity lines" % count, lambda: len(lines()) >= count, 30)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        with open(path) as f:
            return [json.loads(line) for line in f.read().splitlines()]

    # -- the road ---------------------------------------------------------------------------------------------
    def test_road(self):
        # Only this run's token drives the device: any other local process is turned away.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.api("/api/operator/request", {"op": "exec", "args": {"command": "id"}}, token="1")
        self.assertEqual(refused.exception.code, 401)

        info = self.page("info")
        self.assertTrue(info["ok"], info)
        self.assertFalse(info["value"]["paired"])
        self.assertEqual(info["view"], {"status": "not paired", "primary": "pair", "shown": ["pair"],
                                        "pauseLabel": "Pause"})

        paired = self.page("pair")
        self.assertTrue(paired["ok"], paired)
        self.assertEqual(paired["value"], {"ok": True})
        self.assertEqual(paired["view"]["primary"], None)
        self.assertEqual(paired["view"]["shown"], ["pair", "pause", "forget"])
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

        paused = self.page("pause")
        self.assertTrue(paused["ok"])
        self.assertTrue(paused["view"]["status"].endswith(", paused"), paused["view"])
        self.assertEqual(paused["view"]["pauseLabel"], "Resume")
        wait_for("the gateway to see the pause", lambda: any("paused" in e for e in self.events()), 30)
        res = self.response("exec", "echo should not run")
        self.assertEqual((res["ok"], res["code"], res["message"]), (False, "paused", "paused"))
        resumed = self.page("resume")
        self.assertTrue(resumed["ok"])
        self.assertFalse(resumed["view"]["status"].endswith(", paused"), resumed["view"])
        wait_for("the gateway to see the resume", lambda: any("resumed" in e for e in self.events()), 30)

        # The demo page's activity panel: what the gateway sent and the answers, in words.
        answers = [(a["op"], a["answer"]) for a in self.api("/api/activity")]
        self.assertEqual(answers[:5], [("exec", "paused"), ("read", "denied_path"), ("read", "17 bytes read"),
                                       ("write", "17 bytes written"), ("exec", "exit 3")])

        # The computer's own record: one line per request, what was asked and what came of it, no content.
        lines = {(l["op"], l["outcome"], l.get("code")): l for l in self.activity_lines(5)}
        self.assertEqual(sorted(lines), [("exec", "ok", None), ("exec", "refused", "paused"),
                                         ("read", "failed", "denied_path"), ("read", "ok", None),
                                         ("write", "ok", None)])
        ran = lines[("exec", "ok", None)]
        self.assertEqual((ran["exitCode"], ran["stdoutBytes"], ran["stderrBytes"], ran["cwd"]), (3, 7, 5, HOME))
        written = lines[("write", "ok", None)]
        self.assertEqual((written["path"], written["resolvedPath"], written["bytes"]),
                         ("~/road/note.txt", os.path.join(HOME, "road", "note.txt"), 17))
        self.assertEqual(lines[("exec", "refused", "paused")]["command"], "echo should not run")
        with open(os.path.join(STATE_DIR, "activity.jsonl")) as f:
            record = f.read()
        for content in ("from the gateway", "h\u00e9llo"):  # the file's content, the command's output
            self.assertNotIn(content, record)
        # The same as a table, from the files, while the window keeps running.
        shown = subprocess.run([TOVEK, "--activity", "5"], capture_output=True, text=True, timeout=60)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        table = shown.stdout.splitlines()
        self.assertEqual(len(table), 8, shown.stdout)  # the heading, a blank line, the column names, five rows
        self.assertIn("failed: denied_path", shown.stdout)
        self.assertTrue(table[-1].endswith("echo should not run  (in %s)" % HOME), shown.stdout)
        self.assertIsNone(self.app.poll())

        self.assertTrue(self.page("forget")["ok"])
        wait_for("the gateway to see the link close",
                 lambda: any(("closed the link" in e or "link ended" in e) for e in self.events()), 30)
        path = os.path.join(DATA_DIR, "device.json")
        if os.path.exists(path):
            after = json.load(open(path))
            self.assertEqual({k: v for k, v in after.items() if v not in (None, False)}, {})
        self.assertFalse(any(name.startswith("device-key") for name in os.listdir(DATA_DIR)))
        self.screenshot("forgotten.png")

    def test_road_then_quit_while_a_command_runs(self):
        # Runs after test_road (whose end forgot the computer): paired again, a command runs, the program
        # quits. The command is gone, and the record has its line saying quit ended it.
        self.assertTrue(self.page("pair")["ok"])
        wait_for("the device to show as connected",
                 lambda: any(d["connected"] for d in self.api("/api/devices")), 30)
        marker = "30.%d" % os.getpid()
        client = subprocess.Popen([DEVSERVER, "exec", "sleep " + marker, "--ready-file", self.ready],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def sleepers():
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        # The command's own sleep, not the client whose arguments name it.
                        if f.read().split(b"\0")[:2] == [b"sleep", marker.encode()]:
                            found.append(int(pid))
                except OSError:
                    pass
            return found
        wait_for("the command to run", sleepers, 60)
        self.app.send_signal(signal.SIGTERM)
        self.app.wait(30)
        client.wait(120)
        self.assertEqual(sleepers(), [])
        ended = [line for line in self.activity_lines(1) if line.get("command") == "sleep " + marker]
        self.assertEqual([(line["outcome"], line.get("endedBy")) for line in ended], [("ended", "quit")])


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
