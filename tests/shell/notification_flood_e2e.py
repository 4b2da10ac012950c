"""End to end: a page that floods the desktop with notifications beside a live gateway link. The real program,
paired through the demo page, with a stand-in notification server on the test's bus: of 100,000 notifications
from the page a few are shown and the rest refused, the program's threads stay under 100, and a gateway request
in flight through the flood is answered, as is one after it."""
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import ARTIFACTS, SESSION, TOVEK, DevserverOperator, start_notification_server, stop_program, wait_for  # noqa: E402

REFUSED_LINE = "tovek: 99990 notifications from the page were refused (at most 10 a minute)"


def thread_count(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except OSError:
        return 0


class NotificationFlood(DevserverOperator, unittest.TestCase):
    page_timeout = 120

    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.notifier, cls.notices = start_notification_server("actions,body")
        cls.start_operated_devserver()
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
