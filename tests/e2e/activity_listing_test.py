"""tovek --activity [N] in a session without a display or a bus: the record is read from its files alone."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import APP_ID, HOME, TOVEK  # noqa: E402

STATE_DIR = os.path.join(os.environ.get("XDG_STATE_HOME", os.path.join(HOME, ".local", "state")), APP_ID)


def line(n):
    return json.dumps({"time": "2025-01-02T03:04:%02d.000Z" % n, "id": "req-%02d" % n, "op": "exec",
                       "command": "echo %d" % n, "cwd": HOME, "outcome": "ok", "exitCode": 0, "stdoutBytes": 2,
                       "stderrBytes": 0, "durationMs": 1})


def activity(*args):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["TZ"] = "UTC"
    return subprocess.run([TOVEK, *args], capture_output=True, text=True, timeout=60, env=env)


def rows(out):
    return [l for l in out.splitlines() if l.startswith("2025-")]


class ActivityListing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(STATE_DIR, exist_ok=True)
        # Older lines in the rotated file, newer ones in the current file.
        with open(os.path.join(STATE_DIR, "activity.jsonl.1"), "w") as f:
            f.write("".join(line(n) + "\n" for n in range(1, 6)))
        with open(os.path.join(STATE_DIR, "activity.jsonl"), "w") as f:
            f.write("".join(line(n) + "\n" for n in range(6, 28)))

    def test_the_last_lines_as_a_table(self):
        done = activity("--activity")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("What the gateway asked of this computer, oldest first (record: %s)"
                                               % os.path.join(STATE_DIR, "activity.jsonl")), done.stdout)
        self.assertEqual(len(rows(done.stdout)), 20)
        self.assertTrue(rows(done.stdout)[0].startswith("2025-01-02 03:04:08  req-08  exec  exit 0"), done.stdout)
        self.assertTrue(rows(done.stdout)[-1].endswith("echo 27  (in %s)" % HOME), done.stdout)
        for given, count in ((["--activity", "3"], 3), (["--activity=2"], 2), (["--activity", "100"], 27)):
            done = activity(*given)
            self.assertEqual((done.returncode, len(rows(done.stdout))), (0, count), given)

    def test_a_count_that_is_no_number_is_a_usage_error(self):
        for given in (["--activity", "0"], ["--activity=abc"], ["--activity", "5x"]):
            done = activity(*given)
            self.assertEqual(done.returncode, 2, given)
            self.assertTrue(done.stderr.startswith("tovek: --activity wants a number of requests from 1 to 100000"),
                            done.stderr)
            self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
