"""End to end in German (LANG=de_DE.UTF-8): --help, the --activity headings, the tray menu as a panel reads it
over the bus, and the dialog that says the browser could not be opened, read through the accessibility bus
(AT-SPI) as a screen reader would: named "Tovek", its heading in German, its "Link kopieren" button putting the
link on the clipboard. The locale is compiled into the session's own folder (LOCPATH), so the machine needs
none of its own."""
import http.server
import os
import queue
import shutil
import subprocess
import sys
import threading
import unittest

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi, Gdk, Gtk  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests"))
sys.path.insert(0, os.path.join(os.environ["TOVEK_SOURCE_DIR"], "tests", "shell_tray"))
import sni  # noqa: E402
from desktop_session import (ARTIFACTS, SESSION, TOVEK, PageHandler, provide_accessibility_bus,  # noqa: E402
                             stop_program, wait_for)

provide_accessibility_bus()

SKIPPED = 77
LOCALES = os.path.join(SESSION, "locale")

# The application asks for Google sign-in once; the browser it is handed to cannot start.
APP_PAGE = b"""<!doctype html><title>app</title><p>app</p>
<script>
  if (!sessionStorage.getItem("asked")) {
    sessionStorage.setItem("asked", "1");
    location.href = "/auth/google?next=%2Fprojects";
  }
</script>"""


class Handler(PageHandler):
    def do_GET(self):  # noqa: N802
        self.send_body(APP_PAGE if self.path.startswith("/app") else b"<!doctype html><title>page</title>")


def make_german_locale():
    """Compiles de_DE.UTF-8 into the session; false when this machine has no locale sources."""
    if shutil.which("localedef") is None or not os.path.exists("/usr/share/i18n/locales/de_DE"):
        return False
    os.makedirs(LOCALES, exist_ok=True)
    subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", os.path.join(LOCALES, "de_DE.UTF-8")],
                   capture_output=True, text=True, timeout=120)
    # localedef warns (exit 1) about things it compiles all the same.
    return os.path.isdir(os.path.join(LOCALES, "de_DE.UTF-8"))


def german_env(**extra):
    env = dict(os.environ, LANG="de_DE.UTF-8", LOCPATH=LOCALES, **extra)
    for name in ("LC_ALL", "LC_MESSAGES", "LANGUAGE"):
        env.pop(name, None)
    return env


def install_broken_browser():
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "broken-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Broken browser\nExec=/nonexistent/browser %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=broken-browser.desktop\n"
                "x-scheme-handler/https=broken-browser.desktop\n")


def accessible_tree(node, depth=0):
    """Every accessible below `node` (the dialogs are small)."""
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from accessible_tree(child, depth + 1)


class German(unittest.TestCase):
    def test_help_and_activity(self):
        done = subprocess.run([TOVEK, "--help"], env=german_env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Die Web-Anwendung Tovek in einem eigenen Fenster", done.stdout)
        self.assertIn("--version          Version anzeigen und beenden", done.stdout)
        self.assertIn("Start gibt seine Links an das schon laufende Fenster weiter.", done.stdout)

        done = subprocess.run([TOVEK, "--activity"], env=german_env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("Was das Gateway von diesem Computer verlangt hat, Ältestes zuerst "
                                               "(Protokoll: "), done.stdout)
        self.assertEqual(done.stdout.splitlines()[2].split(), ["ZEIT", "ID", "OP", "ERGEBNIS", "MS", "WAS"])

    def test_tray_and_dialog(self):
        os.makedirs(ARTIFACTS, exist_ok=True)
        install_broken_browser()
        site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=site.serve_forever, daemon=True).start()
        self.addCleanup(site.shutdown)
        host_lines = queue.Queue()
        host = subprocess.Popen(["/usr/bin/python3", sni.__file__, "watch"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (host.terminate(), host.wait(30)))
        threading.Thread(target=lambda: [host_lines.put(line.strip()) for line in host.stdout], daemon=True).start()
        self.assertEqual(host_lines.get(timeout=30), "ready")

        # The accessibility bridge is on for this program (the session turns it off for the others).
        env = german_env(TOVEK_APP_URL="http://127.0.0.1:%d/" % site.server_address[1])
        env.pop("NO_AT_BRIDGE", None)
        env.pop("GTK_A11Y", None)
        env.pop("TOVEK_BROWSER_SIGN_IN", None)
        log = open(os.path.join(ARTIFACTS, "german.log"), "w")
        app = subprocess.Popen([TOVEK], env=env, stdout=log, stderr=subprocess.STDOUT)

        def stop():
            stop_program(app)
            log.close()
        self.addCleanup(stop)

        kind, bus, path = host_lines.get(timeout=60).split(" ")
        self.assertEqual(kind, "registered")
        props = sni.props(bus, path)
        # Labels beyond ASCII ("…") are looked up too, not only plain ones.
        self.assertEqual([e["label"] for e in sni.layout(bus, props["Menu"])],
                         ["Tovek anzeigen", "Tovek auf diesem Computer pausieren", "Beenden", "Aktivität…",
                          "Tovek bei der Anmeldung starten"])
        self.assertEqual(props["ToolTip"],
                         ["", [], "Tovek", "Nicht verbunden: dein Tovek-Konto kann diesen Computer nicht nutzen"])

        Atspi.init()

        def dialog():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                program = desktop.get_child_at_index(i)
                if program is None or program.get_process_id() != app.pid:
                    continue
                for node in accessible_tree(program):
                    if node.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG) and node.get_name() == "Tovek":
                        return node
            return None
        found = wait_for("the dialog on the accessibility bus", dialog, interval=0.5)
        nodes = list(accessible_tree(found))
        labels = [n.get_name() for n in nodes if n.get_role() == Atspi.Role.LABEL]
        self.assertIn("Tovek konnte deinen Webbrowser nicht öffnen", labels)
        self.assertTrue(any(text.startswith("http://127.0.0.1:%d/auth/google?" % site.server_address[1])
                            for text in labels), labels)
        buttons = {n.get_name(): n for n in nodes if n.get_role() == Atspi.Role.PUSH_BUTTON}
        self.assertIn("Schließen", buttons)
        link = next(text for text in labels if "/auth/google?" in text)

        buttons["Link kopieren"].do_action(0)
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        self.assertEqual(wait_for("the link on the clipboard", lambda: clipboard.wait_for_text() == link and link), link)
        wait_for("the dialog closed", lambda: dialog() is None, interval=0.5)


if __name__ == "__main__":
    if not make_german_locale():
        print("skipped: no locale sources (the locales package) to compile de_DE.UTF-8 from")
        sys.exit(SKIPPED)
    result = unittest.main(exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)
