"""End to end: the program meets a damaged identity file and a damaged key, keeps what it can and says so."""
import ctypes
import json
import os
import select
import struct
import queue
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
from desktop_session import ARTIFACTS, DATA_DIR, TOVEK, wait_for  # noqa: E402

NOTIFICATION_SERVER = os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests", "shell_bridge", "notification_server.py")
REMEDY = "choose Forget, then pair this computer again"


class Program:
    """The program in this session's window, its standard error kept in a log file."""

    def __init__(self, name):
        self.log_path = os.path.join(ARTIFACTS, name + ".log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([TOVEK], stdout=self.log, stderr=subprocess.STDOUT)

    def lines(self):
        with open(self.log_path) as f:
            return [line.rstrip("\n") for line in f]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class FileOpens:
    """Counts the opens of one file (inotify), so a test can wait for the program to read it again."""

    IN_OPEN = 0x20

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0, "no inotify"
        assert self.libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) >= 0, "cannot watch " + path
        self.count = 0

    def wait_for(self, count, timeout=60):
        while self.count < count:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                raise AssertionError("the file was opened %d times, not %d" % (self.count, count))
            data = os.read(self.fd, 4096)
            while data:
                _, mask, _, length = struct.unpack("iIII", data[:16])
                if mask & self.IN_OPEN:
                    self.count += 1
                data = data[16 + length:]

    def close(self):
        os.close(self.fd)


class DamagedState(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.notifications = subprocess.Popen(["/usr/bin/python3", NOTIFICATION_SERVER, "actions,body"],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.said = queue.Queue()  # the server's lines, read as they come so that a missing one fails in time
        threading.Thread(target=lambda: [cls.said.put(line.strip()) for line in cls.notifications.stdout],
                         daemon=True).start()
        assert cls.next_said() == "ready"

    @classmethod
    def next_said(cls):
        try:
            return cls.said.get(timeout=60)
        except queue.Empty:
            raise AssertionError("the notification server said nothing")

    @classmethod
    def tearDownClass(cls):
        cls.notifications.stdin.close()
        cls.notifications.wait(10)

    def setUp(self):
        os.makedirs(DATA_DIR, exist_ok=True)
        for name in os.listdir(DATA_DIR):
            path = os.path.join(DATA_DIR, name)
            if os.path.isfile(path):
                os.remove(path)

    def test_a_damaged_identity_file_is_kept_aside(self):
        damaged = '{"publicKey": "pk", "paired": tru'
        with open(os.path.join(DATA_DIR, "device.json"), "w") as f:
            f.write(damaged)
        program = Program("damaged-identity")
        try:
            said = wait_for("the line about the damaged file",
                            lambda: [l for l in program.lines() if "device identity could not be read" in l], 60)
        finally:
            program.stop()
        kept = [n for n in os.listdir(DATA_DIR) if n.startswith("device.json.damaged-")]
        self.assertEqual(len(kept), 1, os.listdir(DATA_DIR))
        self.assertEqual(said, ["tovek: device identity could not be read; kept it as %s and started unpaired: "
                                "pair this computer again" % kept[0]])
        with open(os.path.join(DATA_DIR, kept[0])) as f:
            self.assertEqual(f.read(), damaged)
        self.assertFalse(os.path.exists(os.path.join(DATA_DIR, "device.json")))

    def test_a_damaged_key_is_told_once_with_its_remedy(self):
        record = {"publicKey": "A" * 43, "keyId": "A" * 16, "keyStore": "dpapi", "deviceId": "dev-1",
                  "gatewayUrl": "wss://127.0.0.1:9/device", "paired": True, "paused": False}
        with open(os.path.join(DATA_DIR, "device.json"), "w") as f:
            json.dump(record, f, indent=2)
        key_file = os.path.join(DATA_DIR, "device-key")
        with open(key_file, "w") as f:
            f.write("not base64url!")
        opens = FileOpens(key_file)
        program = Program("damaged-key")
        try:
            shown = json.loads(self.next_said())
            # The link keeps trying, reading the key at each attempt; the key is told about once all the same.
            opens.wait_for(4)
        finally:
            program.stop()
            opens.close()
        unavailable = [l for l in program.lines() if l.startswith("tovek: device key unavailable")]
        self.assertEqual(unavailable, ["tovek: device key unavailable: key_corrupt"])
        self.assertEqual(shown["summary"], "Tovek cannot connect this computer")
        self.assertEqual(shown["body"], "The device key of this computer is damaged or cannot be decrypted; " + REMEDY + ".")
        told = [l for l in program.lines() if REMEDY in l]
        self.assertEqual(told, ["tovek: the device key of this computer is damaged or cannot be decrypted; " + REMEDY])
        # Nothing more reached the notification server.
        self.notifications.stdin.write("close 0\n")
        self.notifications.stdin.flush()
        self.assertEqual(self.next_said(), "done close 0")
        # The record is left as it was: forgetting is the user's choice.
        with open(os.path.join(DATA_DIR, "device.json")) as f:
            self.assertEqual(json.load(f), record)


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
