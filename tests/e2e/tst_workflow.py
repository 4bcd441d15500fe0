#!/usr/bin/env python3
"""End-to-end: the real updater under Xvfb, driven with xdotool, against a
real package server on 127.0.0.1, with real stand-in client and notifier
processes. Each case has its own installation folder and is bounded in time."""

import os
import re
import shutil
import socket
import sys
import subprocess
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BUILD = os.environ.get("UPDATE_BUILD_DIR") or sys.argv[1]
SOURCE = os.environ.get("UPDATE_SOURCE_DIR") or sys.argv[2]

UPDATE_BUTTON = (613, 445)
SKIN_BUTTON = (513, 445)
CLOSE_BUTTON = (656, 20)
PACKAGE = "/pkg/client_v2.zip"


GIVE_UP = "Be sure give up to update?"
INSTALL = "Be sure overlay install?"


Failure = harness.Failure
check = harness.check


class Case:
    """One installation, one server, one updater run on the shared display."""

    def __init__(self, display, language=None, root=None):
        self.display = display
        self.inst = harness.Installation(BUILD, SOURCE, language=language, root=root)
        self.server = harness.PackageServer()
        self.client = self.inst.start_standin(harness.CLIENT)
        self.notifier = self.inst.start_standin(harness.NOTIFIER)
        self.updater = None

    def launch(self, url, size, title="CUpdate", **kwargs):
        kwargs.setdefault("client_pid", self.client.pid)
        kwargs.setdefault("notes", "Fixes and improvements.")
        self.updater = harness.Updater(self.inst, self.display, url, size, **kwargs)
        # Generous: a sanitizer build on a busy machine starts slowly.
        self.window = self.display.wait_window(title, 45, pid=self.updater.proc.pid)
        if not self.window:
            windows = self.display.xdotool("search", "--onlyvisible", "--name", ".")
            names = [self.display.xdotool("getwindowname", w) for w in windows.split()]
            check(False, f"the update window appeared (updater exit status {self.updater.proc.poll()}, "
                         f"visible windows {names}, output: {self.updater.output()[-1500:]!r})")
        time.sleep(0.3)

    def press_update(self):
        self.display.click(self.window, *UPDATE_BUTTON)

    def notices(self):
        return re.findall(r"notice\[(.*?)\]", self.updater.output(), re.S)

    def progress(self):
        return re.findall(r"progress\[(.*?)\]", self.updater.output())

    def wait_notice(self, timeout=20, title="Notice"):
        box = self.display.wait_window(title, timeout)
        check(box, "a notice box appeared")
        time.sleep(0.2)
        return box

    def answer(self, key, timeout=20):
        box = self.wait_notice(timeout)
        self.display.key(box, key)
        harness.wait_until(lambda: not self.display.find_windows("Notice"), 5)

    def exit_code(self, timeout=20):
        code = self.updater.wait(timeout)
        check(code is not None, "the updater ended")
        return code

    def installer_ran(self, *folder):
        return os.path.exists(self.inst.path(*folder, "installer-ran.txt"))

    def confirm_install(self, *folder, what):
        """Confirms the install question: the updater ends with 0 and the
        installer (in folder) runs."""
        self.answer("Return")
        check(self.exit_code() == 0, "exit status 0")
        check(harness.wait_until(lambda: self.installer_ran(*folder), 10), what)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.updater:
            self.updater.close()
        self.server.close()
        self.inst.close()


def held_package(c, padding=600_000, pause_after=None, **route):
    """Serves a zip package that the server holds after its first third (or
    pause_after bytes) until pause.release(). Returns the package and the
    pause."""
    body = c.inst.installer_zip(padding=padding)
    pause = harness.Pause(pause_after or len(body) // 3)
    c.server.routes[PACKAGE] = dict(route, body=body, pause=pause)
    return body, pause


def press_update_held(c, pause):
    """Presses Update and returns once the server has sent the package up to
    its pause: the updater is then downloading, and stays so until the pause
    is released, however slow the machine."""
    c.press_update()
    check(pause.wait_reached(45), f"the download began (requests: {c.server.requests})")


def test_zip_package_full_update(d):
    with Case(d) as c:
        body = c.inst.installer_zip(padding=1 << 20)
        c.server.routes[PACKAGE] = {"body": body, "rate": 1_500_000}
        c.launch(c.server.url(PACKAGE), len(body))
        check(harness.pid_alive(c.client.pid), "client runs before Update")
        c.press_update()
        check(harness.wait_until(lambda: not harness.pid_alive(c.client.pid), 5), "client stopped by Update")
        c.wait_notice(30)
        progress = c.progress()
        percents = [int(p[:-1]) for p in progress if p.endswith("%")]
        check(percents and percents[-1] == 100, f"percentage reached 100%: {progress}")
        check(percents == sorted(percents) and len(set(percents)) > 2, f"percentage climbed: {percents}")
        check("UnCompressing..." in progress, "UnCompressing... shown")
        check(progress[-1] == "Finish unCompressing", f"last progress text: {progress[-1:]}")
        check(c.notices() == ["Be sure overlay install?"], f"install question: {c.notices()}")
        check(harness.pid_alive(c.notifier.pid),
              f"notifier runs until confirmed (it ended with {c.notifier.poll()}, log: {open(c.inst.log).read()!r}, "
              f"output: {c.updater.output()[-2000:]!r})")
        c.answer("Return")
        check(c.exit_code() == 0, "exit status 0")
        check(not harness.pid_alive(c.notifier.pid), "notifier stopped")
        check(harness.wait_until(lambda: c.installer_ran("client_v2"), 10), "installer from the folder ran")
        check(not os.path.exists(c.inst.path("client_v2.zip")), "archive deleted")
        check(os.path.isfile(c.inst.path("client_v2", "payload.bin")), "unpacked folder stays")
        check(c.inst.update_log() is None, "no update.log without Log=true")
        check("speed[" not in c.updater.output(), "no speed shown without ShowSpeed=true")


def test_exe_package_runs_itself(d):
    with Case(d) as c:
        body = open(c.inst.standin(harness.INSTALLER), "rb").read()
        c.server.routes["/pkg/setup.exe"] = {"body": body}
        c.launch(c.server.url("/pkg/setup.exe"), len(body))
        c.press_update()
        c.wait_notice(20)
        check("UnCompressing..." not in c.progress(), "no unpacking for an executable")
        check(c.notices() == ["Be sure overlay install?"], f"question at once: {c.notices()}")
        c.confirm_install(what="the downloaded file itself ran")


def test_declined_install_starts_nothing(d):
    with Case(d) as c:
        body = c.inst.installer_zip()
        c.server.routes[PACKAGE] = {"body": body}
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        c.answer("Escape", 30)
        check(c.exit_code() == 0, "exit status 0")
        time.sleep(0.5)
        check(not c.installer_ran("client_v2"), "installer not started")
        check(harness.pid_alive(c.notifier.pid), f"notifier left running (it ended with {c.notifier.poll()}, "
                                                 f"log: {open(c.inst.log).read()!r})")
        check(not harness.wait_until(lambda: restarted_clients(c), 1.0),
              "the client is not started again without RestartClient=true")


def failing_download(d, route=None, url=None):
    with Case(d) as c:
        if route is not None:
            c.server.routes[PACKAGE] = route
        c.launch(url or c.server.url(PACKAGE), 100_000)
        c.press_update()
        box = c.wait_notice(20)
        time.sleep(0.5)
        notices = c.notices()
        check(len(notices) == 1 and notices[0].startswith("Update failed, error Type:")
              and len(notices[0]) > len("Update failed, error Type:"), f"one failure box: {notices}")
        c.display.key(box, "Return")
        check(c.exit_code() == 0, "updater ended")
        check(len(c.notices()) == 1, f"still one box: {c.notices()}")
        check(not c.installer_ran("client_v2"), "nothing started")
        check(not harness.wait_until(lambda: restarted_clients(c), 1.0),
              "the client is not started again without RestartClient=true")


def test_http_404(d):
    failing_download(d, route={"status": 404, "body": b"<html>gone</html>"})


def test_connection_refused(d):
    failing_download(d, url=harness.refused_url(PACKAGE))


def test_connection_dropped(d):
    failing_download(d, route={"body": os.urandom(100_000), "drop_after": 30_000})


def test_retries_off_one_request_no_record(d):
    with Case(d) as c:
        body = os.urandom(300_000)
        c.server.routes[PACKAGE] = [{"body": body, "ranges": True, "drop_after": 100_000, "rate": 1_000_000},
                                    {"body": body, "ranges": True}]
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        box = c.wait_notice(20)
        time.sleep(0.5)
        notices = c.notices()
        check(len(notices) == 1 and notices[0].startswith("Update failed, error Type:"), f"one box: {notices}")
        check(len(c.server.requests) == 1, f"one request: {c.server.requests}")
        check(not any(p.startswith("Reconnecting") for p in c.progress()), "no reconnecting without the setting")
        c.display.key(box, "Return")
        check(c.exit_code() == 0, "updater ended")
        check(not os.path.exists(c.inst.path("client_v2.zip.resume")), "no record written")


def start_dropped_download(c, retries, next_answer):
    """Starts an update whose package is dropped halfway, served with ranges,
    and answered by next_answer (built from the package) after the drop.
    Returns the package and the size of its first half."""
    c.inst.set_retries(retries)
    body = c.inst.installer_zip(padding=600_000)
    half = len(body) // 2
    c.server.routes[PACKAGE] = [{"body": body, "ranges": True, "drop_after": half, "rate": 2_000_000},
                                next_answer(body)]
    c.launch(c.server.url(PACKAGE), len(body))
    c.press_update()
    return body, half


def test_resumed_after_drop(d):
    with Case(d) as c:
        body, half = start_dropped_download(c, 3, lambda body: {"body": body, "ranges": True})
        c.wait_notice(30)
        progress = c.progress()
        check("Reconnecting (1/3)..." in progress, f"reconnecting shown: {progress}")
        check(c.notices() == ["Be sure overlay install?"], f"install question: {c.notices()}")
        check(c.server.ranges_asked[-1] == f"bytes={half}-", f"the rest asked for: {c.server.ranges_asked}")
        c.confirm_install("client_v2", what="the resumed package installed")
        check(not os.path.exists(c.inst.path("client_v2.zip.resume")), "no record left")


def test_resumed_across_runs(d):
    with Case(d) as c:
        body, half = start_dropped_download(c, 1, lambda body: {"status": 503, "body": b"busy", "retry_after": 0})
        box = c.wait_notice(30)
        check(len(c.notices()) == 1 and c.notices()[0].startswith("Update failed, error Type:"),
              f"first run: one failure box: {c.notices()}")
        c.display.key(box, "Return")
        check(c.exit_code() == 0, "first run ended")
        check(os.path.getsize(c.inst.path("client_v2.zip")) == half, "the partial package stays")
        check(os.path.exists(c.inst.path("client_v2.zip.resume")), "with its record")
        c.updater.close()

        c.server.routes[PACKAGE] = {"body": body, "ranges": True}
        asked_before = len(c.server.ranges_asked)
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        c.wait_notice(30)
        check(c.server.ranges_asked[asked_before] == f"bytes={half}-",
              f"second run asks for the rest: {c.server.ranges_asked[asked_before:]}")
        percents = [int(p[:-1]) for p in c.progress() if p.endswith("%")]
        positive = [p for p in percents if p > 0]
        check(positive and positive[0] >= half * 100 // len(body) and percents[-1] == 100,
              f"percentage went on from the bytes on disk: {percents}")
        check(c.notices() == ["Be sure overlay install?"], f"install question: {c.notices()}")
        c.confirm_install("client_v2", what="the assembled package installed")
        check(not os.path.exists(c.inst.path("client_v2.zip.resume")), "the record is gone")


def test_corrupt_zip_keeps_archive(d):
    with Case(d) as c:
        body = b"PK\x03\x04 this is not really a zip " + os.urandom(4000)
        c.server.routes[PACKAGE] = {"body": body}
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        box = c.wait_notice(20)
        check(c.notices() == ["Update failed! The package is damaged."], f"failure box: {c.notices()}")
        c.display.key(box, "Return")
        check(c.exit_code() == 0, "updater ended")
        check(os.path.exists(c.inst.path("client_v2.zip")), "archive kept")


def test_give_up_question_on_progress_page(d):
    with Case(d) as c:
        body, pause = held_package(c)
        c.launch(c.server.url(PACKAGE), len(body))
        press_update_held(c, pause)
        c.display.click(c.window, *CLOSE_BUTTON)
        box = c.wait_notice(10)
        check(c.notices() == ["Be sure give up to update?"], f"give-up question: {c.notices()}")
        c.display.key(box, "Escape")
        check(harness.wait_until(lambda: not d.find_windows("Notice"), 10), "the question went")
        pause.release()
        # The download goes on to its end: the install question follows.
        c.wait_notice(30)
        check(c.progress()[-1] == "Finish unCompressing", "download ran to its end")
        c.answer("Escape")
        check(c.exit_code() == 0, "ended after declining")

        with Case(d) as c2:
            body, pause = held_package(c2)
            c2.launch(c2.server.url(PACKAGE), len(body))
            press_update_held(c2, pause)
            c2.display.click(c2.window, *CLOSE_BUTTON)
            c2.answer("Return")
            check(c2.exit_code(10) == 0, "Enter on the give-up question ends the updater")
            check(not c2.installer_ran("client_v2"), "nothing started")


def test_mandatory_update(d):
    with Case(d) as c:
        body = c.inst.installer_zip()
        c.server.routes[PACKAGE] = {"body": body}
        c.launch(c.server.url(PACKAGE), len(body), major="true")
        check(not harness.pid_alive(c.client.pid), "client stopped before the window showed")
        # The Skin button is hidden: a click where it would be does nothing.
        c.display.click(c.window, *SKIN_BUTTON)
        time.sleep(0.8)
        check(c.updater.proc.poll() is None, "the hidden Skin button did not close the updater")
        c.press_update()
        c.answer("Escape", 30)
        check(c.exit_code() == 0, "exit status 0")


def test_package_without_installer(d):
    with Case(d) as c:
        body = harness.make_zip([("docs/readme.txt", b"no installer here", None)])
        c.server.routes[PACKAGE] = {"body": body}
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        c.answer("Return", 30)
        box = c.wait_notice(10)
        check(c.notices() == ["Be sure overlay install?", "Update failed! "], f"boxes: {c.notices()}")
        c.display.key(box, "Return")
        code = c.exit_code()
        check(code == 255, f"exit status -1, got {code}")
        check(not harness.pid_alive(c.notifier.pid), "notifier was stopped before the search")


def test_give_up_question_holds_next_step(d):
    # The download (and for the install question, the unpacking) ends while
    # the give-up question is open: the next box waits for its answer.
    for outcome, going_on in (("install", True), ("install", False), ("failure", True), ("failure", False)):
        what = f"{outcome}, {'going on' if going_on else 'giving up'}"
        with Case(d) as c:
            # Held by the server until the question is open; then the rest
            # (to its end, or to the drop) comes at once.
            padding = 400_000
            if outcome == "install":
                body, pause = held_package(c, padding)
            else:
                body, pause = held_package(c, padding, pause_after=50_000, drop_after=150_000)
            c.launch(c.server.url(PACKAGE), len(body))
            press_update_held(c, pause)
            c.display.click(c.window, *CLOSE_BUTTON)
            box = c.wait_notice(10)
            check(c.notices() == [GIVE_UP], f"{what}: the question came first: {c.notices()}")
            pause.release()
            if outcome == "install":
                check(harness.wait_until(lambda: "UnCompressing..." in c.progress(), 20),
                      f"{what}: the download ended while the question was open")
                unpacked = c.inst.path("client_v2", "payload.bin")
                check(harness.wait_until(lambda: os.path.isfile(unpacked) and os.path.getsize(unpacked) == padding,
                                         30), f"{what}: the package was unpacked while the question was open")
            else:
                check(harness.wait_until(lambda: PACKAGE in c.server.answered, 20),
                      f"{what}: the server dropped the download while the question was open")
            # Time for the updater to take in the end of the unpacking or the drop.
            time.sleep(1.0)
            check(c.notices() == [GIVE_UP], f"{what}: nothing on top of the question: {c.notices()}")
            check(len(d.find_windows("Notice")) == 1, f"{what}: one box on screen")
            c.display.key(box, "Escape" if going_on else "Return")
            if not going_on:
                check(c.exit_code(10) == 0, f"{what}: exit status 0")
                time.sleep(0.3)
                check(c.notices() == [GIVE_UP], f"{what}: the held step was dropped: {c.notices()}")
                check(not c.installer_ran("client_v2"), f"{what}: nothing started")
                continue
            box = c.wait_notice(10)
            notices = c.notices()
            if outcome == "install":
                check(notices == [GIVE_UP, INSTALL], f"{what}: the install question followed: {notices}")
                c.display.key(box, "Return")
                check(c.exit_code() == 0, f"{what}: exit status 0")
                check(harness.wait_until(lambda: c.installer_ran("client_v2"), 10), f"{what}: installer ran")
            else:
                check(len(notices) == 2 and notices[1].startswith("Update failed, error Type:"),
                      f"{what}: the failure notice followed: {notices}")
                c.display.key(box, "Return")
                check(c.exit_code() == 0, f"{what}: exit status 0")


def test_window_system_close_asks(d):
    # A WM_DELETE_WINDOW, as a window manager sends for Alt+F4 or the taskbar.
    with Case(d) as c:
        body, pause = held_package(c)
        c.launch(c.server.url(PACKAGE), len(body))
        d.request_close(c.window)
        box = c.wait_notice(10)
        check(c.notices() == [GIVE_UP], f"start page asks: {c.notices()}")
        c.display.key(box, "Escape")
        check(harness.wait_until(lambda: not d.find_windows("Notice"), 10), "refused: the question went")
        time.sleep(0.5)
        check(c.updater.proc.poll() is None and d.find_windows("CUpdate"), "refused: the window stays")
        check(harness.pid_alive(c.client.pid), "refused: the client left alone")
        press_update_held(c, pause)
        d.request_close(c.window)
        c.answer("Return")
        check(c.exit_code(10) == 0, "confirmed on the progress page: exit status 0")
        check(c.notices() == [GIVE_UP, GIVE_UP], f"asked each time: {c.notices()}")
        check(not os.path.exists(c.inst.path("client_v2")), "nothing unpacked")
        check(not c.installer_ran("client_v2"), "nothing started")


def test_window_manager_close_asks(d):
    # The same under a real window manager: wmctrl -c (refused), then Alt+F4.
    if not (shutil.which("openbox") and shutil.which("wmctrl")):
        raise harness.Skip("openbox or wmctrl is not installed")
    wm = harness.Display(window_manager=True)
    try:
        with Case(wm) as c:
            body, pause = held_package(c)
            c.launch(c.server.url(PACKAGE), len(body))
            press_update_held(c, pause)
            subprocess.run(["wmctrl", "-i", "-c", hex(int(c.window))], env=wm.env(), timeout=10)
            box = c.wait_notice(10)
            c.display.key(box, "Escape")
            check(harness.wait_until(lambda: not wm.find_windows("Notice"), 10), "refused: the question went")
            time.sleep(0.5)
            check(c.updater.proc.poll() is None, "refused: the updater runs on")
            c.display.key(c.window, "alt+F4")
            c.answer("Return")
            check(c.exit_code(10) == 0, "confirmed: exit status 0")
            check(c.notices() == [GIVE_UP, GIVE_UP], f"asked each time: {c.notices()}")
            check(not c.installer_ran("client_v2"), "nothing started")
    finally:
        wm.close()


def test_installer_that_cannot_start(d):
    # Not a program (zip), or a script whose interpreter is missing (executable package).
    for kind in ("zip", "executable"):
        with Case(d) as c:
            if kind == "zip":
                path = PACKAGE
                body = harness.make_zip([("bin/setup.exe", os.urandom(4096), 0o755)])
            else:
                path = "/pkg/setup.exe"
                body = b"#!/nonexistent/interpreter\nexit 0\n"
            c.server.routes[path] = {"body": body}
            c.launch(c.server.url(path), len(body))
            c.press_update()
            c.answer("Return", 30)
            box = c.wait_notice(10)
            check(c.notices() == [INSTALL, "Update failed! "], f"{kind}: failure reported: {c.notices()}")
            c.display.key(box, "Return")
            code = c.exit_code()
            check(code == 255, f"{kind}: exit status -1, got {code}")


_large_packages = {}


def large_package(kind, installer):
    """Zeros that unpack to 2 GiB, in one entry or in 512 of 4 MiB; a few MB
    to send. Made once per run."""
    if kind not in _large_packages:
        path = tempfile.mktemp(suffix=".zip")
        try:
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
                zf.writestr("setup.exe", installer)
                sizes = [2048] if kind == "one entry" else [4] * 512
                block = bytes(1 << 20)
                for n, megabytes in enumerate(sizes):
                    info = zipfile.ZipInfo(f"data/zeros{n}.bin", date_time=(2026, 1, 1, 0, 0, 0))
                    info.compress_type = zipfile.ZIP_DEFLATED
                    with zf.open(info, "w", force_zip64=True) as out:
                        for _ in range(megabytes):
                            out.write(block)
            with open(path, "rb") as f:
                _large_packages[kind] = f.read()
        finally:
            if os.path.exists(path):
                os.remove(path)
    return _large_packages[kind]


def test_give_up_during_unpacking(d):
    # Confirmed during a 2 GiB extraction: the window goes at once and the
    # process ends within seconds, whatever the package and however it closes.
    for kind, how in (("one entry", "close button"), ("many entries", "WM_DELETE_WINDOW")):
        with Case(d) as c:
            body = large_package(kind, open(c.inst.standin(harness.INSTALLER), "rb").read())
            c.server.routes[PACKAGE] = {"body": body}
            c.launch(c.server.url(PACKAGE), len(body))
            c.press_update()
            check(harness.wait_until(lambda: "UnCompressing..." in c.progress(), 30), f"{kind}: unpacking began")
            time.sleep(0.5)
            if how == "close button":
                c.display.click(c.window, *CLOSE_BUTTON)
            else:
                d.request_close(c.window)
            box = c.wait_notice(10)
            c.display.key(box, "Return")
            confirmed = time.monotonic()
            gone = harness.wait_until(lambda: not d.find_windows("CUpdate") and not d.find_windows("Notice"), 10)
            window_gone = time.monotonic() - confirmed
            code = c.updater.wait(10)
            ended = time.monotonic() - confirmed
            check(gone and window_gone < 1.5, f"{kind}: the window went at once ({window_gone:.1f} s)")
            check(code == 0 and ended < 3.0, f"{kind}: the process ended within seconds ({ended:.1f} s, {code})")
            check(c.notices() == [GIVE_UP], f"{kind}: nothing after the question: {c.notices()}")
            folder = c.inst.path("client_v2")
            unpacked = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
            check(not os.path.exists(os.path.join(folder, "zeros0.bin")) if kind == "one entry" else
                  len(unpacked) < 513, f"{kind}: stopped before the end: {len(unpacked)} files")
            half = [n for n in unpacked if n.startswith("zeros") and kind == "many entries"
                    and os.path.getsize(os.path.join(folder, n)) != 4 << 20]
            check(not half, f"{kind}: no half-written file: {half}")
            check(not c.installer_ran("client_v2"), f"{kind}: nothing started")


class SmallVolume:
    """A tmpfs of its own (needs root), later filled so that only `free`
    bytes stay free for the update. Large enough for the installation with a
    sanitizer build of the updater in it; the filler takes the rest."""

    def __init__(self, size_mb=64):
        self.dir = tempfile.mkdtemp(prefix="update-e2e-volume-")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mb}m", "tmpfs", self.dir],
                                capture_output=True, timeout=20)
        if result.returncode != 0:
            os.rmdir(self.dir)
            raise harness.Skip("cannot mount a tmpfs here")
        self.root = os.path.join(self.dir, "Corvel Client")

    def leave_free(self, free):
        st = os.statvfs(self.dir)
        filler = st.f_bavail * st.f_frsize - free
        with open(os.path.join(self.dir, "filler.bin"), "wb") as f:
            f.truncate(0)
            f.write(b"\0" * max(filler, 0))

    def free(self):
        st = os.statvfs(self.dir)
        return st.f_bavail * st.f_frsize

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", self.dir], capture_output=True, timeout=20)
        shutil.rmtree(self.dir, ignore_errors=True)


def test_full_disk(d):
    free = 2 << 20
    installer = None
    for case in ("announced size beyond the free space", "package larger than announced fills the disk",
                 "unpacked size beyond the free space", "unpacked over an earlier unpack as large"):
        with SmallVolume() as volume, Case(d, root=volume.root) as c:
            installer = installer or open(c.inst.standin(harness.INSTALLER), "rb").read()
            if case.startswith("announced"):
                body = c.inst.installer_zip(padding=3 << 20)
                announced = len(body)
            elif case.startswith("package larger"):
                body = c.inst.installer_zip(padding=3 << 20)
                announced = 100_000
            else:
                # Deflated, so that the package itself fits and the unpacking is what does not.
                body = harness.make_zip([("setup.exe", installer, 0o755), ("data/zeros.bin", bytes(6 << 20), None)],
                                        store_over=64 << 20)
                announced = len(body)
            # Without a Content-Length the disk is what stops a package larger than announced.
            c.server.routes[PACKAGE] = {"body": body, "unsized": case.startswith("package larger")}
            if case.startswith("unpacked over"):
                # The unpacking empties its folder first: that room counts.
                os.makedirs(c.inst.path("client_v2"), exist_ok=True)
                with open(c.inst.path("client_v2", "zeros.bin"), "wb") as f:
                    f.write(b"\1" * (6 << 20))
            volume.leave_free(free)
            c.launch(c.server.url(PACKAGE), announced)
            c.press_update()
            box = c.wait_notice(30)
            time.sleep(0.3)
            notices = c.notices()
            check(len(notices) == 1, f"{case}: one box: {notices}")
            if case.startswith("unpacked over"):
                check(notices == ["Be sure overlay install?"], f"{case}: unpacked, not refused: {notices}")
                with open(c.inst.path("client_v2", "zeros.bin"), "rb") as f:
                    check(f.read() == bytes(6 << 20), f"{case}: the new file replaced the old one")
                c.display.key(box, "Escape")
                check(c.exit_code() == 0, f"{case}: exit status 0")
                continue
            if case.startswith("package larger"):
                check(notices[0] == "Update failed, error Type:Not enough disk space to save the package.",
                      f"{case}: said in words: {notices}")
            else:
                check(re.fullmatch(r"Not enough disk space: .+ needed, .+ free\.", notices[0]),
                      f"{case}: needed and free: {notices}")
            c.display.key(box, "Return")
            check(c.exit_code() == 0, f"{case}: exit status 0")
            if case.startswith("announced"):
                # The server's Content-Length is the measure: refused at the answer's head.
                check(c.server.requests == [PACKAGE], f"{case}: one request: {c.server.requests}")
            if case.startswith("unpacked size"):
                check(c.server.requests == [PACKAGE], f"{case}: refused after the download: {c.server.requests}")
            check(not os.path.exists(c.inst.path("client_v2.zip")) or case.startswith("unpacked"),
                  f"{case}: no partial package left")
            check(not os.path.exists(c.inst.path("client_v2", "zeros.bin")), f"{case}: nothing unpacked")
            check(volume.free() >= free - (1 << 20) if not case.startswith("unpacked") else True,
                  f"{case}: the disk is not left full ({volume.free()} bytes free)")


def percentages(c):
    return [p for p in c.progress() if p.endswith("%")]


def test_percentage_never_wraps(d):
    # Announced as 1 byte, the package is 23 MB: received * 100 passes 2^31.
    for kind, path in (("zip", PACKAGE), ("executable", "/pkg/setup.exe")):
        with Case(d) as c:
            if kind == "zip":
                body = harness.make_zip([("setup.exe", open(c.inst.standin(harness.INSTALLER), "rb").read(), 0o755),
                                         ("data/payload.bin", os.urandom(23_000_000), None)])
            else:
                body = open(c.inst.standin(harness.INSTALLER), "rb").read() + os.urandom(23_000_000)
            c.server.routes[path] = {"body": body}
            c.launch(c.server.url(path), 1)
            c.press_update()
            c.answer("Escape", 60)
            check(c.exit_code() == 0, f"{kind}: exit status 0")
            shown = percentages(c)
            check(shown and all(not p.startswith("-") for p in shown), f"{kind}: no negative percentage: {shown[-5:]}")
            check(shown[-1] == f"{len(body) * 100}%", f"{kind}: last percentage {shown[-1:]} for {len(body)} bytes")


def test_skin_button_restarts_client(d):
    with Case(d) as c:
        c.client.kill()
        c.client.wait(5)
        c.launch(c.server.url(PACKAGE), 1000, client_pid=c.client.pid)
        c.display.click(c.window, *SKIN_BUTTON)
        check(c.exit_code(10) == 0, "updater closed")
        started = harness.wait_until(
            lambda: os.path.exists(c.inst.log) and "StopQueryVer" in open(c.inst.log).read(), 10)
        check(started, "client started with StopQueryVer")


def test_skin_button_leaves_running_client_alone(d):
    with Case(d) as c:
        c.launch(c.server.url(PACKAGE), 1000)
        c.display.click(c.window, *SKIN_BUTTON)
        check(c.exit_code(10) == 0, "updater closed")
        time.sleep(0.5)
        check(harness.pid_alive(c.client.pid), "the running client was left alone")
        check("StopQueryVer" not in open(c.inst.log).read(), "no second client started")


def restarted_clients(c):
    """Clients the updater started, with "StopQueryVer", by the stand-ins' log: their ids."""
    if not os.path.exists(c.inst.log):
        return []
    with open(c.inst.log) as f:
        fields = [line.split("\t") for line in f.read().splitlines()]
    return [int(f[0]) for f in fields if f[1:] == [harness.CLIENT, "StopQueryVer"]]


def test_client_comes_back_unless_an_installer_runs(d):
    # With RestartClient=true every ending without a started installer starts
    # the client again after its box, the exit status as without it; a
    # mandatory update never does.
    for ending, major, code in (("download failure", "false", 0), ("giving up", "false", 0),
                                ("declined install question", "false", 0), ("no installer found", "false", 255),
                                ("mandatory, declined", "true", 0)):
        with Case(d) as c:
            c.inst.set_update_options(RestartClient="true")
            if ending == "download failure":
                c.server.routes[PACKAGE] = {"status": 404, "body": b"<html>gone</html>"}
            elif ending == "no installer found":
                c.server.routes[PACKAGE] = {"body": harness.make_zip([("docs/readme.txt", b"none", None)])}
            else:
                body, pause = held_package(c)
            c.launch(c.server.url(PACKAGE), 100_000, major=major)
            if ending == "giving up":
                press_update_held(c, pause)
            else:
                if ending in ("declined install question", "mandatory, declined"):
                    pause.release()
                c.press_update()
            check(harness.wait_until(lambda: not harness.pid_alive(c.client.pid), 10),
                  f"{ending}: the client was stopped")
            if ending == "giving up":
                c.display.click(c.window, *CLOSE_BUTTON)
            if ending == "no installer found":
                c.answer("Return", 30)
            box = c.wait_notice(30)
            time.sleep(0.5)
            check(not restarted_clients(c), f"{ending}: nothing started while the box is open")
            c.display.key(box, "Escape" if ending.endswith("declined") or ending.startswith("declined")
                          else "Return")
            check(c.exit_code() == code, f"{ending}: exit status {code}")
            if major == "true":
                time.sleep(1.5)
                check(not restarted_clients(c), f"{ending}: the old client is not started again")
                continue
            check(harness.wait_until(lambda: restarted_clients(c), 10), f"{ending}: the client started again")
            started = restarted_clients(c)
            check(len(started) == 1 and harness.pid_alive(started[0]),
                  f"{ending}: one client runs again: {started}")


LOG_SECRET = "Us3rInfoPass"
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) \S.*")


def in_order(lines, wanted):
    """The index of the first line matching each pattern, in turn, or the pattern missed."""
    at = 0
    for pattern in wanted:
        found = next((i for i in range(at, len(lines)) if re.search(pattern, lines[i])), None)
        if found is None:
            return pattern
        at = found + 1
    return None


def test_support_log_of_a_whole_update(d):
    # Log=true: update.log tells the whole run, redirect and box included,
    # and holds neither the URL's password nor the notes nor the notice.
    with Case(d) as c:
        c.inst.set_update_options(Log="true")
        body = c.inst.installer_zip()
        c.server.routes["/get"] = {"status": 302, "location": PACKAGE}
        c.server.routes[PACKAGE] = {"body": body}
        url = f"http://agent:{LOG_SECRET}@127.0.0.1:{c.server.port}/get?file=client_v2.zip"
        c.updater = harness.Updater(c.inst, d, url, len(body), client_pid=c.client.pid, notes="N0tesText",
                                    notice="N0ticeText, go on?")
        box = d.wait_window("Notice", 45, pid=c.updater.proc.pid)
        check(box, "the client's notice came first")
        time.sleep(0.2)
        d.key(box, "Return")
        c.window = d.wait_window("CUpdate", 45, pid=c.updater.proc.pid)
        check(c.window, "the update window appeared")
        time.sleep(0.3)
        c.press_update()
        c.confirm_install("get", what="the installer from the package ran")
        log = c.inst.update_log()
        check(log, "update.log was written")
        lines = log.splitlines()
        bad = [line for line in lines if not LOG_LINE.fullmatch(line)]
        check(not bad, f"every line has its time stamp: {bad}")
        host = f"http://127\\.0\\.0\\.1:{c.server.port}"
        missed = in_order(lines, [
            f"launch: url {host}/get\\?file=client_v2\\.zip, size {len(body)}, mandatory no, reserved \"\", "
            f"client pid {c.client.pid}, notes 9 chars, a notice$",
            r"box: \(the client's notice; its text is not logged\)$", "box answered: OK$",
            "stage Preparing$", "stage Downloading$",
            f"request GET {host}/get\\?file=client_v2\\.zip: status 200 OK, redirected to {host}/pkg/client_v2\\.zip, "
            f"length {len(body)}$",
            "stage Extracting$", f"unpacked into .*/get$", "stage Confirming$",
            "box: Be sure overlay install\\?$", "box answered: OK$",
            "hand-over: installer started: .*/get/(bin/)?setup\\.exe$",
            f"update handed over to the installer, {len(body)} of {len(body)} bytes received$",
            "exit status 0$"])
        check(missed is None, f"the log tells the run ({missed!r} missing): {lines}")
        for secret in (LOG_SECRET, "agent", "N0tesText", "N0ticeText", "Authorization"):
            check(secret not in log, f"{secret} is not in the log")


def test_speed_and_time_left_while_downloading(d):
    # ShowSpeed=true against a server sending 300 kB/s: "calculating..." for
    # the first second, then the speed and the time left; the percentage
    # label keeps its percentages.
    with Case(d) as c:
        c.inst.set_update_options(ShowSpeed="true")
        body = c.inst.installer_zip(padding=1_500_000)
        c.server.routes[PACKAGE] = {"body": body, "rate": 300_000}
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        c.wait_notice(60)
        speeds = re.findall(r"speed\[(.*?)\]", c.updater.output())
        check(speeds and speeds[0] == "downloading... calculating...", f"calculating... first: {speeds[:3]}")
        pattern = r"downloading\.\.\. \d+(\.\d)? (KB|MB)/s, (\d+ s|\d+ min \d+ s) left"
        paced = [text for text in speeds[1:] if re.fullmatch(pattern, text)]
        check(len(paced) >= 2, f"then the speed and the time left: {speeds}")
        check(all("/s" not in p for p in c.progress()), f"the percentage label is unchanged: {c.progress()}")
        c.answer("Escape")
        check(c.exit_code() == 0, "exit status 0")


def test_chinese_texts(d):
    with Case(d, language="zh_CN") as c:
        c.launch(c.server.url(PACKAGE), 1000, title="客户端更新")
        c.display.click(c.window, *CLOSE_BUTTON)
        box = c.wait_notice(10, title="提示")
        check(c.notices() == ["确定放弃更新吗？"], f"give-up question in Chinese: {c.notices()}")
        shot = c.inst.path("zh_CN.png")
        c.display.screenshot(shot)
        c.display.key(box, "Return")
        check(c.exit_code(10) == 0, "Enter ends the updater")
    # The fixed parts of the failure boxes are the translations of exactly
    # "Update failed, error Type:" and "Update failed! "; what follows them is
    # appended: the network library's words as they came, or our own reason
    # in Chinese. A size of -1 (unknown) is accepted and counts megabytes.
    opening = "更新失败，错误类型："
    with Case(d, language="zh_CN") as c:
        c.launch(harness.refused_url(PACKAGE), -1, title="客户端更新")
        c.press_update()
        box = c.wait_notice(20, title="提示")
        time.sleep(0.3)
        notices = c.notices()
        check(len(notices) == 1 and notices[0].startswith(opening) and len(notices[0]) > len(opening)
              and "%" not in notices[0] and "Update failed" not in notices[0], f"download failure box: {notices}")
        check(c.progress() and c.progress()[0] == "0.0 MB" and not any(p.endswith("%") for p in c.progress()),
              f"megabytes, never a percentage: {c.progress()}")
        c.display.key(box, "Return")
        check(c.exit_code(10) == 0, "the failure ends the updater with 0")
    with Case(d, language="zh_CN") as c:
        c.server.routes[PACKAGE] = {"body": b"not really a zip"}
        c.launch(c.server.url(PACKAGE), 16, title="客户端更新")
        c.press_update()
        box = c.wait_notice(30, title="提示")
        time.sleep(0.3)
        check(c.notices() == ["更新失败！更新包已损坏。"], f"extraction failure box: {c.notices()}")
        c.display.key(box, "Return")
        check(c.exit_code(10) == 0, "the failure ends the updater with 0")


# Signed packages: the installation holds UpdateKey.pub; keys and signatures
# come from the real minisign. Each row: name, executable package?, what is
# done to it, the reason after "Update failed! " (None: the update installs).
NO_SIGNATURE = "The update has no signature."
MISMATCH = "The update's signature does not match it."
SIGNED_CASES = [
    ("good_zip", False, "good", None),
    ("good_exe", True, "good", None),
    ("no_key_installed", False, "no key", None),
    ("flipped_byte", False, "flip", MISMATCH),
    ("cut_short_exe", True, "truncate", MISMATCH),
    ("other_key", False, "other key", "The update is signed with another key."),
    ("not_published", True, "404", NO_SIGNATURE),
    ("malformed_key", False, "bad key", "The installation's update key cannot be read."),
]


def signed_package(d, exe, how, reason):
    with Case(d) as c:
        signer = harness.Signer(c.inst.tmp)
        path = "/pkg/setup.exe" if exe else PACKAGE
        name = os.path.basename(path)
        body = open(c.inst.standin(harness.INSTALLER), "rb").read() if exe else c.inst.installer_zip()
        if how == "other key":
            signature = harness.Signer(c.inst.tmp, "other").sign(body, name)
        else:
            signature = signer.sign(body, name)
        route = {"body": body}
        if how == "flip":
            served = bytearray(body)
            served[len(served) // 2] ^= 0x01
            route["body"] = bytes(served)
        if how == "truncate":
            route = {"body": body, "drop_after": len(body) // 2, "unsized": True}
        c.server.routes[path] = route
        if how != "404":
            c.server.routes[path + ".minisig"] = {"body": signature}
        if how == "bad key":
            c.inst.install_key(b"untrusted comment: minisign public key\nnot a key\n")
        elif how != "no key":
            c.inst.install_key(signer.public_key())

        c.launch(c.server.url(path), len(body))
        c.press_update()
        box = c.wait_notice(30)
        time.sleep(0.5)
        # A damaged key refuses when Update is pressed: nothing is asked for.
        checked = how not in ("no key", "bad key")
        sig_requests = [r for r in c.server.requests if r.endswith(".minisig")]
        check(len(sig_requests) == (1 if checked else 0), f"signature requests: {sig_requests}")
        check(("Verifying..." in c.progress()) == checked, f"progress: {c.progress()}")
        if how == "bad key":
            check(not c.server.requests, f"nothing downloaded: {c.server.requests}")
            check(harness.pid_alive(c.client.pid), "the client is not stopped")
        ran = (lambda: c.installer_ran()) if exe else (lambda: c.installer_ran("client_v2"))
        if reason is None:
            # Declined: confirming ends the first notifier found by name,
            # which on a shared machine need not be this case's.
            check(c.notices() == ["Be sure overlay install?"], f"install question: {c.notices()}")
            c.display.key(box, "Escape")
            check(c.exit_code() == 0, "exit status 0")
            installer = c.inst.path(name) if exe else c.inst.path("client_v2", harness.INSTALLER)
            check(os.path.isfile(installer), "the verified installer is there to start")
            return
        check(c.notices() == ["Update failed! " + reason], f"one failure box: {c.notices()}")
        check(not os.path.exists(c.inst.path(name)), "refused package deleted")
        c.display.key(box, "Return")
        code = c.exit_code()
        check(code == 255, f"exit status -1, got {code}")
        check(c.notices() == ["Update failed! " + reason], f"still one box: {c.notices()}")
        check("UnCompressing..." not in c.progress(), "nothing unpacked")
        check(not os.path.exists(c.inst.path("client_v2")), "no unpacked folder")
        time.sleep(0.3)
        check(not ran(), "nothing started")
        check(harness.pid_alive(c.notifier.pid), "notifier left running")


def test_signed_given_up_before_verified(d):
    # A signed installation keeps no package it has not verified: giving up
    # while the signature is on its way removes it. A partial package kept to
    # be resumed stays with its record; it is verified once complete.
    for resumable in (False, True):
        what = "partial, resumable" if resumable else "complete, signature on its way"
        with Case(d) as c:
            signer = harness.Signer(c.inst.tmp)
            c.inst.install_key(signer.public_key())
            if resumable:
                c.inst.set_retries(2)
                body, pause = held_package(c, ranges=True)
            else:
                body = c.inst.installer_zip()
                pause = harness.Pause(1)
                c.server.routes[PACKAGE] = {"body": body}
                c.server.routes[PACKAGE + ".minisig"] = {"body": signer.sign(body, "client_v2.zip"), "pause": pause}
            c.launch(c.server.url(PACKAGE), len(body))
            press_update_held(c, pause)
            if not resumable:
                check(harness.wait_until(lambda: "Verifying..." in c.progress(), 10), f"{what}: verifying")
            c.display.click(c.window, *CLOSE_BUTTON)
            box = c.wait_notice(10)
            check(c.notices() == [GIVE_UP], f"{what}: the give-up question: {c.notices()}")
            c.display.key(box, "Return")
            check(c.exit_code(10) == 0, f"{what}: exit status 0")
            pause.release()
            kept = os.path.exists(c.inst.path("client_v2.zip"))
            check(kept == resumable, f"{what}: package kept: {kept}")
            check(os.path.exists(c.inst.path("client_v2.zip.resume")) == resumable, f"{what}: its record")
            check(not c.installer_ran("client_v2"), f"{what}: nothing started")


for _name, _exe, _how, _reason in SIGNED_CASES:
    globals()[f"test_signed_{_name}"] = \
        lambda d, exe=_exe, how=_how, reason=_reason: signed_package(d, exe, how, reason)


OTHER_FILE = "The signature belongs to another file."
OLDER = "This update is older than the one installed."


def refused_signed(c, name, reason, what):
    """The refusal of a signed package: one box with the reason, exit status
    -1, the package gone, nothing unpacked or started."""
    box = c.wait_notice(30)
    time.sleep(0.3)
    check(c.notices() == ["Update failed! " + reason], f"{what}: one failure box: {c.notices()}")
    c.display.key(box, "Return")
    code = c.exit_code()
    check(code == 255, f"{what}: exit status -1, got {code}")
    check(c.notices() == ["Update failed! " + reason], f"{what}: still one box: {c.notices()}")
    check("UnCompressing..." not in c.progress(), f"{what}: nothing unpacked")
    check(not os.path.exists(c.inst.path(name + ".zip")), f"{what}: refused package deleted")
    time.sleep(0.3)
    check(not c.installer_ran(name), f"{what}: nothing started")


def test_signed_older_build_from_a_hostile_mirror(d):
    # The client asks for 2.1; the mirror answers with the genuine, signed
    # 2.0 (its signature beside it): by a redirect, or under the asked URL
    # with a Content-Disposition that names the old file.
    answers = {
        "redirect": [("Location", "/old/client_2.0.zip")],
        "filename=": [("Content-Disposition", "attachment; filename=client_2.0.zip")],
        "filename*=": [("Content-Disposition", "attachment; filename*=UTF-8''client_2.0.zip")],
        "a path in filename=": [("Content-Disposition", 'attachment; filename="../old/client_2.0.zip"')],
    }
    for how, headers in answers.items():
        with Case(d) as c:
            signer = harness.Signer(c.inst.tmp)
            c.inst.install_key(signer.public_key())
            old = c.inst.installer_zip(extra=[("version.txt", b"2.0", None)])
            old_signature = signer.sign(old, "client_2.0.zip")
            c.server.routes["/old/client_2.0.zip"] = {"body": old}
            c.server.routes["/old/client_2.0.zip.minisig"] = {"body": old_signature}
            if how == "redirect":
                c.server.routes["/pkg/client_2.1.zip"] = {"status": 302, "headers": headers}
            else:
                c.server.routes["/pkg/client_2.1.zip"] = {"body": old, "headers": headers}
                c.server.routes["/pkg/client_2.1.zip.minisig"] = {"body": old_signature}
            c.launch(c.server.url("/pkg/client_2.1.zip"), len(old))
            c.press_update()
            refused_signed(c, "client_2", OTHER_FILE, how)
            check(any(r.endswith(".minisig") for r in c.server.requests), f"{how}: the signature was fetched")
            check(not os.path.exists(c.inst.path("client_2")), f"{how}: the old build is not there")
            check(harness.pid_alive(c.notifier.pid), f"{how}: notifier left running")


def test_signed_stamp_refuses_an_older_release(d):
    # After a verified hand-over the installation keeps the package's signed
    # timestamp; a later run offered a genuine but older release under the
    # right name refuses it.
    with Case(d) as c:
        signer = harness.Signer(c.inst.tmp)
        c.inst.install_key(signer.public_key())
        stamp = c.inst.path("UpdateKey.stamp")
        for at, answer in ((2000, "install"), (1999, "older")):
            body = c.inst.installer_zip(extra=[("version.txt", str(at).encode(), None)])
            comment = f"timestamp:{at}\tfile:client_v2.zip\thashed"
            c.server.routes[PACKAGE] = {"body": body}
            c.server.routes[PACKAGE + ".minisig"] = {"body": signer.sign(body, "client_v2.zip", ["-t", comment])}
            if answer == "older":
                c.updater.close()
                os.remove(c.inst.path("client_v2", "installer-ran.txt"))
                c.client = c.inst.start_standin(harness.CLIENT)
                c.notifier = c.inst.start_standin(harness.NOTIFIER)
            c.launch(c.server.url(PACKAGE), len(body), log_name=f"updater-{answer}.log")
            c.press_update()
            if answer == "install":
                check(not os.path.exists(stamp), "no stamp before a hand-over")
                c.wait_notice(30)
                check(not os.path.exists(stamp), "no stamp before the installer starts")
                c.confirm_install("client_v2", what="the verified installer ran")
                with open(stamp, "rb") as f:
                    check(f.read() == b"2000\n", "the hand-over's timestamp is kept")
                continue
            refused_signed(c, "client_v2", OLDER, "an older release")
            with open(stamp, "rb") as f:
                check(f.read() == b"2000\n", "the stamp stays")
            with open(c.inst.path("client_v2", "version.txt"), "rb") as f:
                check(f.read() == b"2000", "the installed files stay")


def test_key_or_certificates_that_are_no_file(d):
    # A pipe (which would hold a plain read until a writer came) or a folder
    # where the key or the certificates belong: one box when Update is
    # pressed, before the client is stopped.
    key_reason = "The installation's update key cannot be read."
    ca_reason = "The installation's certificate file UpdateCA.pem holds no valid certificate."
    for name, kind, reason in ((harness.KEY_FILE, "pipe", key_reason), (harness.KEY_FILE, "folder", key_reason),
                               ("UpdateCA.pem", "pipe", ca_reason)):
        what = f"{kind} as {name}"
        with Case(d) as c:
            if kind == "pipe":
                os.mkfifo(c.inst.path(name))
            else:
                os.mkdir(c.inst.path(name))
            body = c.inst.installer_zip()
            c.server.routes[PACKAGE] = {"body": body}
            c.launch(c.server.url(PACKAGE), len(body))
            c.press_update()
            box = c.wait_notice(20)
            time.sleep(0.3)
            check(c.notices() == ["Update failed! " + reason], f"{what}: one box: {c.notices()}")
            check(harness.pid_alive(c.client.pid), f"{what}: the client is not stopped")
            c.display.key(box, "Return")
            code = c.exit_code()
            check(code == 255, f"{what}: exit status -1, got {code}")
            check(not c.server.requests, f"{what}: nothing downloaded: {c.server.requests}")


# --- Through a proxy that asks for a password -------------------------------

PROXY_USER = "updater"
PROXY_PASSWORD = "Pr0xyPass"


def type_into(display, window, text):
    wx, wy, w, h = display.geometry(window)
    display.xdotool("mousemove", str(wx + w // 2), str(wy + h // 2))
    display.xdotool("windowfocus", "--sync", window)
    time.sleep(0.1)
    display.xdotool("type", "--delay", "40", text)


def files_holding(root, secret):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if secret.encode() in f.read():
                        found.append(path)
            except OSError:
                pass
    return found


def test_proxy_asks_once_and_a_refusal_is_one_box(d):
    """The system's proxy (http_proxy) carries the package; credentials come
    from the proxy URL, else from the dialog, asked once; a wrong password is
    one box naming the proxy; the password never reaches a file or the log,
    the support log update.log included."""
    for case in ("credentials in the proxy URL", "the dialog", "a wrong password in the dialog"):
        with Case(d) as c:
            proxy = harness.TinyProxy(PROXY_USER, PROXY_PASSWORD, c.inst.tmp)
            try:
                c.inst.set_update_options(Log="true")
                c.server.routes[PACKAGE] = {"body": c.inst.installer_zip()}
                url = f"http://updates.test:{c.server.port}{PACKAGE}"
                proxy_url = proxy.url()
                if case.startswith("credentials"):
                    proxy_url = f"http://{PROXY_USER}:{PROXY_PASSWORD}@127.0.0.1:{proxy.port}"
                typed = "Wr0ngPass" if case.startswith("a wrong") else PROXY_PASSWORD
                c.launch(url, 100_000, env_extra={"http_proxy": proxy_url, "https_proxy": proxy_url,
                                                  "no_proxy": "example.invalid"})
                c.press_update()
                if not case.startswith("credentials"):
                    dialog = d.wait_window("Proxy server", 30, pid=c.updater.proc.pid)
                    check(dialog, f"{case}: the proxy dialog appeared")
                    type_into(d, dialog, PROXY_USER)
                    d.xdotool("key", "Tab")
                    d.xdotool("type", "--delay", "40", typed)
                    d.xdotool("key", "Return")
                box = c.wait_notice(45)
                time.sleep(0.5)
                check(not d.find_windows("Proxy server", pid=c.updater.proc.pid), f"{case}: asked once")
                if typed == PROXY_PASSWORD:
                    check(c.notices() == [INSTALL], f"{case}: the package came: {c.notices()}")
                    check(f"updates.test:{c.server.port}" in proxy.relay.tunnels,
                          f"{case}: through the proxy: {proxy.relay.tunnels}")
                    c.display.key(box, "Escape")
                else:
                    check(c.notices() == ["Update failed, error Type:The proxy server 127.0.0.1:"
                                          f"{proxy.port} did not accept the user name and password."],
                          f"{case}: one box naming the proxy: {c.notices()}")
                    check(not c.server.requests, f"{case}: nothing reached the server")
                    c.display.key(box, "Return")
                check(c.exit_code() == 0, f"{case}: exit status 0")
                check(PROXY_PASSWORD not in c.updater.output(),
                      f"{case}: the password is not in the log")
                check("Wr0ngPass" not in c.updater.output(), f"{case}: the wrong password is not in the log")
                check(not files_holding(c.inst.root, typed), f"{case}: the password is in no file")
                log = c.inst.update_log() or ""
                check("exit status 0" in log, f"{case}: update.log tells the run: {log!r}")
                for secret in (PROXY_PASSWORD, "Wr0ngPass", "Authorization"):
                    check(secret not in log, f"{case}: {secret} is not in update.log")
                asked = f"proxy 127.0.0.1:{proxy.port} asks for a user name and password" in log
                check(asked != case.startswith("credentials"), f"{case}: the dialog logged, never its contents")
            finally:
                proxy.close()


def self_signed(folder, *names):
    """A certificate for names and its key, made by openssl; trusted by an
    installation that holds it as UpdateCA.pem."""
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    san = ",".join(f"DNS:{name}" for name in names)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", f"/CN={names[0]}", "-addext", f"subjectAltName={san}"],
                   check=True, capture_output=True, timeout=60)
    return cert, key


def test_servers_asking_for_credentials_get_none(d):
    """A server that answers 407 is not the proxy: behind the proxy's tunnel,
    at the end of a redirect, or reached directly, it gets neither the
    password typed for the proxy nor a dialog of its own; the update ends with
    one ordinary failure box."""
    if not shutil.which("openssl"):
        raise harness.Skip("openssl is not installed")
    challenge = [("Proxy-Authenticate", 'Basic realm="give it to me"')]
    asked = {"status": 407, "body": b"<html>who are you?</html>", "headers": challenge}
    failed = "Update failed, error Type:The server answered 407 Proxy Authentication Required without a package"
    for case in ("https behind the tunnel", "a redirect to another host", "a direct server"):
        with Case(d) as c:
            proxied = case != "a direct server"
            if proxied:
                c.server.close()
                cert = self_signed(c.inst.tmp, "updates.test", "other.test")
                shutil.copy(cert[0], c.inst.path("UpdateCA.pem"))
                c.server = harness.PackageServer(tls=cert)
            proxy = harness.TinyProxy(PROXY_USER, PROXY_PASSWORD, c.inst.tmp) if proxied else None
            try:
                host = "updates.test" if proxied else "127.0.0.1"
                if case.startswith("a redirect"):
                    target = c.server.url("/mirror/client_v2.zip", host="other.test")
                    c.server.routes[PACKAGE] = {"status": 302, "headers": [("Location", target)]}
                    c.server.routes["/mirror/client_v2.zip"] = asked
                else:
                    c.server.routes[PACKAGE] = asked
                env = {}
                if proxied:
                    env = {"http_proxy": proxy.url(), "https_proxy": proxy.url(), "no_proxy": "example.invalid"}
                c.launch(c.server.url(PACKAGE, host=host), 100_000, env_extra=env)
                c.press_update()
                if proxied:
                    dialog = d.wait_window("Proxy server", 30, pid=c.updater.proc.pid)
                    check(dialog, f"{case}: the proxy's own question came")
                    type_into(d, dialog, PROXY_USER)
                    d.xdotool("key", "Tab")
                    d.xdotool("type", "--delay", "40", PROXY_PASSWORD)
                    d.xdotool("key", "Return")
                dialogs = []
                box = harness.wait_until(lambda: dialogs.extend(
                    d.find_windows("Proxy server", pid=c.updater.proc.pid) if not proxied else [])
                    or d.find_windows("Notice"), 45)
                check(box, f"{case}: a notice box appeared")
                time.sleep(0.5)
                check(not dialogs and not d.find_windows("Proxy server", pid=c.updater.proc.pid),
                      f"{case}: no dialog for the server")
                sent = [name for headers in c.server.request_headers for name, _ in headers
                        if name.lower() in ("proxy-authorization", "authorization")]
                check(c.server.requests and not sent,
                      f"{case}: the server got no credentials: {c.server.request_headers}")
                check(c.notices() == [failed], f"{case}: one ordinary failure box: {c.notices()}")
                if proxied:
                    check(f"other.test:{c.server.port}" in proxy.relay.tunnels if case.startswith("a redirect")
                          else f"updates.test:{c.server.port}" in proxy.relay.tunnels,
                          f"{case}: through the proxy: {proxy.relay.tunnels}")
                c.display.key(box[0], "Return")
                check(c.exit_code() == 0, f"{case}: exit status 0")
                check(PROXY_PASSWORD not in c.updater.output(), f"{case}: the password is not in the log")
            finally:
                if proxy:
                    proxy.close()


# --- Processes that are not ours are left alone -----------------------------

def bystander(c, kind):
    """A process started by the test that is not the client: a plain sleep,
    or the client's stand-in copied under another name."""
    if kind == "sleep":
        command = ["sleep", "120"]
    else:
        folder = os.path.join(c.inst.tmp, "other")
        os.makedirs(folder, exist_ok=True)
        command = [os.path.join(folder, "Other.exe")]
        shutil.copy2(c.inst.standin(harness.CLIENT), command[0])
    proc = subprocess.Popen(command, env=dict(os.environ, STANDIN_SECONDS="120"),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    c.inst.children.append(proc)
    return proc


def full_update(c, url_path, body, folder, **launch):
    """Runs an update of a zip package to its end and checks the installer ran."""
    c.server.routes[re.split(r"[?#]", url_path)[0]] = {"body": body}
    c.launch(c.server.url(url_path), len(body), **launch)
    c.press_update()
    c.answer("Return", 30)
    check(c.exit_code() == 0, "exit status 0")
    check(harness.wait_until(lambda: c.installer_ran(folder), 10), f"installer from {folder} ran")


def test_launch_id_of_another_program_survives(d):
    for kind, major in (("sleep", "true"), ("renamed client", "true"), ("sleep", "false")):
        with Case(d) as c:
            other = bystander(c, kind)
            body = c.inst.installer_zip()
            c.server.routes[PACKAGE] = {"body": body}
            c.launch(c.server.url(PACKAGE), len(body), major=major, client_pid=other.pid)
            check(harness.pid_alive(other.pid), f"{kind} under the launch id survives start-up (major {major})")
            c.press_update()
            c.answer("Escape", 30)
            check(c.exit_code() == 0, "exit status 0")
            check(harness.pid_alive(other.pid), f"{kind} under the launch id survives Update")


def test_notifier_of_another_folder_survives(d):
    with Case(d) as c:
        # Started before ours, so listed first by id as a rule; its folder's
        # name begins like the installation's. Ours runs from a folder below
        # the installation, which still makes it this installation's.
        c.notifier.kill()
        c.notifier.wait(5)
        other = c.inst.start_standin(harness.NOTIFIER, folder=c.inst.root + " 2")
        c.notifier = c.inst.start_standin(harness.NOTIFIER, folder=c.inst.path("notifier", "bin"))
        full_update(c, PACKAGE, c.inst.installer_zip(), "client_v2")
        check(harness.wait_until(lambda: not harness.pid_alive(c.notifier.pid), 5),
              "this installation's notifier was ended")
        check(harness.pid_alive(other.pid), "the notifier of another folder survives")


# --- The package's kind and name come from the URL -------------------------

def test_kind_and_name_from_the_url(d):
    # ".exe" in the path or query, in any case, makes an installer; the name is
    # the text after the last "/", cut at the query only when Windows could not
    # hold it; a fragment and the host count for nothing.
    for url_path, saved, folder in (("/pkg/client_update.zip?via=setup.exe", "client_update.exe", None),
                                    ("/get.aspx?file=Setup.exe", "get.exe", None),
                                    ("/pkg/SETUP.EXE", "SETUP.exe", None),
                                    ("/get?file=client_update.zip", None, "get"),
                                    ("/pkg/client_v2.zip#setup.exe", None, "client_v2")):
        with Case(d) as c:
            if folder:
                full_update(c, url_path, c.inst.installer_zip(), folder)
                check(c.progress()[-1] == "Finish unCompressing", f"{url_path}: unpacked as a zip package")
                check(not os.path.exists(c.inst.path(folder + ".exe")), f"{url_path}: not saved as an executable")
            else:
                body = open(c.inst.standin(harness.INSTALLER), "rb").read()
                c.server.routes[re.split(r"[?#]", url_path)[0]] = {"body": body}
                c.launch(c.server.url(url_path), len(body))
                c.press_update()
                c.wait_notice(30)
                check("UnCompressing..." not in c.progress(), f"{url_path}: not unpacked")
                check(c.notices() == [INSTALL], f"{url_path}: install question at once: {c.notices()}")
                check(os.path.isfile(c.inst.path(saved)), f"{url_path}: saved as {saved}: {os.listdir(c.inst.root)}")
                c.confirm_install(what=f"{url_path}: the downloaded {saved} ran")
            leftovers = [n for n in os.listdir(c.inst.root) if "?" in n or "#" in n]
            check(not leftovers, f"{url_path}: no file named after the query: {leftovers}")


# --- Links are never followed; the installation's own items stay ---------------

class OutsideFolder:
    """A folder beside the installation that a planted link points to, holding
    files named like what the update writes; picture() proves it untouched."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "outside")
        os.makedirs(os.path.join(self.dir, "inner"))
        self.file = os.path.join(self.dir, "victim.bin")
        for name, data in (("victim.bin", b"not the updater's\n" * 100), ("payload.bin", b"\x01" * 5000),
                           (harness.INSTALLER, b"#!/bin/sh\nexit 3\n"), ("inner/deep.txt", b"deep")):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)

    def picture(self):
        return tree_picture(self.dir)


def tree_picture(root):
    """Every entry under root with its bytes (links as links, never followed)."""
    entries = []
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                entries.append((os.path.relpath(path, root), "link", os.readlink(path)))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entries.append((os.path.relpath(path, root), "file", f.read()))
            else:
                entries.append((os.path.relpath(path, root), "folder", None))
    return sorted(entries)


def test_link_in_place_of_the_package_file(d):
    for kind in ("zip", "executable", "dangling"):
        with Case(d) as c:
            outside = OutsideFolder(c.inst.tmp)
            path = "/pkg/setup.exe" if kind == "executable" else PACKAGE
            name = os.path.basename(path)
            target = os.path.join(outside.dir, "missing.bin") if kind == "dangling" else outside.file
            os.symlink(target, c.inst.path(name))
            before = outside.picture()
            body = (open(c.inst.standin(harness.INSTALLER), "rb").read() if kind == "executable"
                    else c.inst.installer_zip(padding=20_000))
            c.server.routes[path] = {"body": body}
            c.launch(c.server.url(path), len(body))
            c.press_update()
            c.wait_notice(30)
            check(c.notices() == [INSTALL], f"{kind}: the update went through: {c.notices()}")
            check(outside.picture() == before, f"{kind}: what the link pointed to is untouched")
            if kind == "dangling":
                check(not os.path.exists(target), f"{kind}: nothing was made where the link pointed")
            if kind == "executable":
                check(not os.path.islink(c.inst.path(name)), f"{kind}: the package is a file of its own")
                with open(c.inst.path(name), "rb") as f:
                    check(f.read() == body, f"{kind}: the package was saved in the installation")
                c.confirm_install(what=f"{kind}: the downloaded installer ran")
            else:
                c.confirm_install("client_v2", what=f"{kind}: the installer from the package ran")
            check(outside.picture() == before, f"{kind}: still untouched at the end")


def test_link_in_place_of_the_unpack_folder(d):
    for kind in ("folder", "file"):
        with Case(d) as c:
            outside = OutsideFolder(c.inst.tmp)
            os.symlink(outside.dir if kind == "folder" else outside.file, c.inst.path("client_v2"))
            before = outside.picture()
            body = c.inst.installer_zip(padding=20_000)
            c.server.routes[PACKAGE] = {"body": body}
            c.launch(c.server.url(PACKAGE), len(body))
            c.press_update()
            c.wait_notice(30)
            check(c.notices() == [INSTALL], f"{kind}: unpacked: {c.notices()}")
            check(outside.picture() == before, f"link to a {kind}: what it pointed to is untouched")
            folder = c.inst.path("client_v2")
            check(not os.path.islink(folder) and os.path.isfile(os.path.join(folder, "payload.bin")),
                  f"link to a {kind}: a real folder took its place")
            c.confirm_install("client_v2", what=f"link to a {kind}: the installer from the real folder ran")
            check(outside.picture() == before, f"link to a {kind}: still untouched at the end")


CHANGED = "Update failed! The update was changed on disk after it was checked."


def confirm_and_see_the_start_refused(c, box, what):
    """Confirms the install question; the start is refused as changed on
    disk: one more box that says so, then exit status -1."""
    c.display.key(box, "Return")
    box = c.wait_notice(10)
    time.sleep(0.3)
    check(c.notices() == [INSTALL, CHANGED], f"{what}: one box says why: {c.notices()}")
    c.display.key(box, "Return")
    code = c.exit_code()
    check(code == 255, f"{what}: exit status -1, got {code}")
    time.sleep(0.5)


def test_swapped_installer_is_not_started(d):
    # While the install question is open, another user of the folder puts a
    # program of their own where the checked installer is: confirming starts
    # nothing, says so once, and a signed installation ends with -1.
    for kind, how in (("zip", "replaced"), ("zip", "written over"), ("executable", "replaced")):
        what = f"{kind} package, installer {how}"
        with Case(d) as c:
            signer = harness.Signer(c.inst.tmp)
            c.inst.install_key(signer.public_key())
            path = "/pkg/setup.exe" if kind == "executable" else PACKAGE
            name = os.path.basename(path)
            body = open(c.inst.standin(harness.INSTALLER), "rb").read() if kind == "executable" \
                else c.inst.installer_zip()
            c.server.routes[path] = {"body": body}
            c.server.routes[path + ".minisig"] = {"body": signer.sign(body, name)}
            c.launch(c.server.url(path), len(body))
            c.press_update()
            box = c.wait_notice(30)
            check(c.notices() == [INSTALL], f"{what}: the install question: {c.notices()}")
            installer = c.inst.path(name) if kind == "executable" else c.inst.path("client_v2", harness.INSTALLER)
            marker = c.inst.path("swapped-ran.txt")
            script = f"#!/bin/sh\necho swapped > '{marker}'\n".encode()
            if how == "replaced":
                planted = c.inst.path("planted.exe")
                with open(planted, "wb") as f:
                    f.write(script)
                os.chmod(planted, 0o755)
                os.replace(planted, installer)
            else:
                with open(installer, "r+b") as f:
                    f.write(script)
                    f.truncate()
                os.chmod(installer, 0o755)
            confirm_and_see_the_start_refused(c, box, what)
            check(not os.path.exists(marker), f"{what}: the planted program did not run")
            check(not c.installer_ran() and not c.installer_ran("client_v2"), f"{what}: nothing started")


def test_package_swapped_while_verified(d):
    # While the signature is on its way, another user of the folder puts a
    # package of their own where the downloaded one is: the bytes verified
    # are the ones written, and a package whose name no longer names them is
    # not unpacked: one box, exit -1.
    with Case(d) as c:
        signer = harness.Signer(c.inst.tmp)
        c.inst.install_key(signer.public_key())
        body = c.inst.installer_zip()
        pause = harness.Pause(1)
        c.server.routes[PACKAGE] = {"body": body}
        c.server.routes[PACKAGE + ".minisig"] = {"body": signer.sign(body, "client_v2.zip"), "pause": pause}
        c.launch(c.server.url(PACKAGE), len(body))
        press_update_held(c, pause)
        check(harness.wait_until(lambda: "Verifying..." in c.progress(), 10), "verifying")
        marker = c.inst.path("swapped-ran.txt")
        evil = harness.make_zip([("bin/setup.exe", f"#!/bin/sh\necho swapped > '{marker}'\n".encode(), 0o755)])
        planted = c.inst.path("planted.zip")
        with open(planted, "wb") as f:
            f.write(evil)
        os.replace(planted, c.inst.path("client_v2.zip"))
        pause.release()
        box = c.wait_notice(30)
        time.sleep(0.3)
        check(c.notices() == [CHANGED], f"one box says why: {c.notices()}")
        c.display.key(box, "Return")
        code = c.exit_code()
        check(code == 255, f"exit status -1, got {code}")
        check(not os.path.exists(c.inst.path("client_v2", harness.INSTALLER)), "nothing unpacked")
        check(not os.path.exists(marker), "the planted package's program did not run")


_swap_packages = {}


def swap_package(installer):
    """The installer, then 1 GiB of zeros in 256 entries (a few MB to send,
    long enough to unpack that a folder can be swapped meanwhile), then
    "late.txt"."""
    if not _swap_packages:
        path = tempfile.mktemp(suffix=".zip")
        try:
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
                zf.writestr("bin/setup.exe", installer)
                block = bytes(1 << 20)
                for n in range(256):
                    with zf.open(zipfile.ZipInfo(f"data/zeros{n}.bin", date_time=(2026, 1, 1, 0, 0, 0)), "w") as out:
                        for _ in range(4):
                            out.write(block)
                zf.writestr("late.txt", b"late")
            with open(path, "rb") as f:
                _swap_packages["body"] = f.read()
        finally:
            if os.path.exists(path):
                os.remove(path)
    return _swap_packages["body"]


def test_unpack_folder_swapped_for_a_link(d):
    # While the package is unpacked, another user of the folder moves the
    # unpack folder away and puts a link to a folder elsewhere in its place:
    # nothing is written there, and the installer is not started through it.
    with Case(d) as c:
        outside = OutsideFolder(c.inst.tmp)
        body = swap_package(open(c.inst.standin(harness.INSTALLER), "rb").read())
        c.server.routes[PACKAGE] = {"body": body}
        c.launch(c.server.url(PACKAGE), len(body))
        before = outside.picture()
        c.press_update()
        folder = c.inst.path("client_v2")
        check(harness.wait_until(lambda: os.path.exists(os.path.join(folder, "zeros0.bin")), 30),
              "the unpacking began")
        moved = folder + ".moved"
        os.rename(folder, moved)
        os.symlink(outside.dir, folder)
        check(not os.path.exists(os.path.join(moved, "late.txt")), "the folder was swapped while it was unpacked")
        box = c.wait_notice(60)
        check(c.notices() == [INSTALL], f"the unpacking went on: {c.notices()}")
        check(outside.picture() == before, "nothing was written where the link leads")
        check(os.path.isfile(os.path.join(moved, "late.txt")), "the files went into the folder it held")
        confirm_and_see_the_start_refused(c, box, "the start through the link")
        check(outside.picture() == before, "still untouched at the end")
        check(not os.path.exists(os.path.join(moved, "installer-ran.txt")), "nothing started")


def test_package_never_replaces_the_installation(d):
    # Refused with the address box before the client is stopped; nothing is
    # downloaded over the client or unpacked into the skin folder.
    for url_path, item in (("/pkg/Corvel.exe", harness.CLIENT), ("/pkg/corvel.EXE?v=2", harness.CLIENT),
                           ("/pkg/ZoRezivirArerur.exe", harness.NOTIFIER), ("/pkg/Skin.zip", "Skin")):
        with Case(d) as c:
            before = tree_picture(c.inst.path(item)) if os.path.isdir(c.inst.path(item)) else \
                open(c.inst.path(item), "rb").read()
            body = c.inst.installer_zip()
            c.server.routes[re.split(r"[?#]", url_path)[0]] = {"body": body}
            c.launch(c.server.url(url_path), len(body))
            c.press_update()
            box = c.wait_notice(20)
            time.sleep(0.3)
            check(c.notices() == ["Update failed, error Type:Invalid package address"],
                  f"{url_path}: the address box: {c.notices()}")
            check(harness.pid_alive(c.client.pid), f"{url_path}: the client still runs")
            check(not c.server.requests, f"{url_path}: nothing downloaded: {c.server.requests}")
            c.display.key(box, "Return")
            check(c.exit_code() == 0, f"{url_path}: exit status 0")
            after = tree_picture(c.inst.path(item)) if os.path.isdir(c.inst.path(item)) else \
                open(c.inst.path(item), "rb").read()
            check(after == before, f"{url_path}: {item} untouched")


# --- The client's arguments are never options of the toolkit ------------------

def test_toolkit_options_among_the_arguments(d):
    for reserved, notes in (("-platform", "xyz"), ("-reverse", "-platform")):
        with Case(d) as c:
            full_update(c, PACKAGE, c.inst.installer_zip(), "client_v2", reserved=reserved, notes=notes)
    with Case(d) as c:
        c.launch(c.server.url(PACKAGE), 1000, reserved="-reverse")
        # Mirrored, the title bar would hold its icon where the close button belongs.
        c.display.click(c.window, *CLOSE_BUTTON)
        c.answer("Return", 10)
        check(c.exit_code(10) == 0, "closed through the close button where it belongs")


# --- One updater per installation folder --------------------------------------

ALREADY_RUNNING = "An update is already running."


def second_updater(c, url, size, major="false", log_name="second-stderr.log"):
    """Starts another updater in the same folder and returns it once it ended."""
    second = harness.Updater(c.inst, c.display, url, size, major=major, client_pid=c.client.pid,
                             log_name=log_name)
    try:
        box = c.display.wait_window("Notice", 45, pid=second.proc.pid)
        check(box, "the second updater shows a box")
        time.sleep(0.2)
        check(re.findall(r"notice\[(.*?)\]", second.output(), re.S) == [ALREADY_RUNNING],
              f"its one box says so: {second.output()!r}")
        check(not c.display.find_windows("CUpdate", pid=second.proc.pid), "it shows no window")
        c.display.key(box, "Return")
        code = second.wait(20)
        check(code == 0, f"it exits with 0, got {code}")
    finally:
        second.close()


def test_second_updater_in_one_folder(d):
    with Case(d) as c:
        # Held until the third updater has ended: the first is surely
        # downloading meanwhile, and its install question cannot open (and
        # take the keyboard) while the third updater's box is answered.
        body, pause = held_package(c)
        url = c.server.url(PACKAGE)
        c.launch(url, len(body))
        # On the start page, and a mandatory one that would end the client at once.
        second_updater(c, url, len(body), major="true")
        check(harness.pid_alive(c.client.pid), "the second updater ended no client")
        check(c.server.requests == [], "the second updater downloaded nothing")
        press_update_held(c, pause)
        # While the first one downloads.
        second_updater(c, url, len(body), log_name="third-stderr.log")
        check(c.updater.proc.poll() is None and not c.notices(),
              f"the first updater still downloads, asking nothing: {c.notices()}")
        pause.release()
        c.answer("Return", 30)
        check(c.exit_code() == 0, "the first updater ends with 0")
        check(c.server.requests == [PACKAGE], f"one download: {c.server.requests}")
        check(c.notices() == ["Be sure overlay install?"], f"first updater's boxes: {c.notices()}")
        check(harness.wait_until(lambda: c.installer_ran("client_v2"), 10), "its install succeeds")
        check(not os.path.exists(c.inst.path("update.lock")), "the lock goes with the updater")


def test_updaters_of_two_folders_and_a_dead_owner(d):
    with Case(d) as c, Case(d) as other:
        c.launch(c.server.url(PACKAGE), 1000)
        other.launch(other.server.url(PACKAGE), 1000)
        window = d.wait_window("CUpdate", 45, pid=other.updater.proc.pid)
        check(window, "an updater in another folder is not refused")
        check(not other.notices(), f"and shows no box: {other.notices()}")
        # The first one dies without letting go: its lock is taken over.
        c.updater.close()
        check(os.path.exists(c.inst.path("update.lock")), "a killed updater leaves its lock file")
        c.launch(c.server.url(PACKAGE), 1000)
        check(not c.notices(), f"the lock of a dead updater is taken over: {c.notices()}")
        c.display.click(c.window, *SKIN_BUTTON)
        check(c.exit_code(10) == 0, "it runs and ends normally")
        # A dead updater's process id, given since to the other folder's
        # updater: a program of the same name, but not this installation's.
        with open(c.inst.path("update.lock"), "w") as f:
            f.write(f"{other.updater.proc.pid}\nupdate\n{socket.gethostname()}\n")
        os.utime(c.inst.path("update.lock"), (time.time() - 60,) * 2)
        c.launch(c.server.url(PACKAGE), 1000)
        check(not c.notices(), f"a lock naming another folder's updater is taken over: {c.notices()}")
        check(other.updater.proc.poll() is None, "the other folder's updater runs on")
        c.display.click(c.window, *SKIN_BUTTON)
        check(c.exit_code(10) == 0, "it runs and ends normally")


def main():
    return harness.run_cases(globals())


if __name__ == "__main__":
    sys.exit(main())
