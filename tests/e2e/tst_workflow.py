#!/usr/bin/env python3
"""End-to-end: the real updater under Xvfb, driven with xdotool, against a
real package server on 127.0.0.1, with real stand-in client and notifier
processes. Each case has its own installation folder and is bounded in time."""

import io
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

SKIN_BUTTON = (513, 445)
CLOSE_BUTTON = (656, 20)
PACKAGE = "/pkg/client_v2.zip"


GIVE_UP = "Be sure give up to update?"
INSTALL = "Be sure overlay install?"


Failure = harness.Failure
check = harness.check


def Case(display, **kwargs):
    return harness.Case(display, BUILD, SOURCE, **kwargs)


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


def test_resumed_across_runs(d):
    with Case(d) as c:
        # Dropped halfway, served with ranges; the one retry finds the server busy.
        # Signed: the second run's check takes in the bytes the first left.
        c.inst.set_options("Update", Retries=1)
        body = c.inst.installer_zip(padding=600_000)
        half = len(body) // 2
        signer = harness.Signer(c.inst.tmp)
        c.inst.install_key(signer.public_key())
        c.server.routes[PACKAGE + ".minisig"] = {"body": signer.sign(body, "client_v2.zip")}
        c.server.routes[PACKAGE] = [{"body": body, "ranges": True, "drop_after": half, "rate": 2_000_000},
                                    {"status": 503, "body": b"busy", "retry_after": 0}]
        c.launch(c.server.url(PACKAGE), len(body))
        c.press_update()
        box = c.wait_notice(30)
        check(len(c.notices()) == 1 and c.notices()[0].startswith("Update failed, error Type:"),
              f"first run: one failure box: {c.notices()}")
        check(c.leave(box) == 0, "first run ended")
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


def test_close_asks(d):
    # A WM_DELETE_WINDOW, as a window manager sends for Alt+F4 or the taskbar,
    # and the title bar's close button ask before giving the update up.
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
        c.display.click(c.window, *CLOSE_BUTTON)
        c.answer("Escape")
        time.sleep(0.5)
        check(c.updater.proc.poll() is None and d.find_windows("CUpdate"), "refused while downloading: it goes on")
        d.request_close(c.window)
        c.answer("Return")
        check(c.exit_code(10) == 0, "confirmed on the progress page: exit status 0")
        check(c.notices() == [GIVE_UP] * 3, f"asked each time: {c.notices()}")
        check(not os.path.exists(c.inst.path("client_v2")), "nothing unpacked")
        check(not c.installer_ran("client_v2"), "nothing started")


_zeros_zips = {}


def zeros_zip(installer_name, installer, sizes_mb, tail=()):
    """The installer, then zeros in entries of sizes_mb megabytes each (a few
    MB to send, long to unpack), then the tail entries. Made once per run."""
    key = (installer_name, tuple(sizes_mb), tuple(tail))
    if key not in _zeros_zips:
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
            zf.writestr(installer_name, installer)
            block = bytes(1 << 20)
            for n, megabytes in enumerate(sizes_mb):
                info = zipfile.ZipInfo(f"data/zeros{n}.bin", date_time=(2026, 1, 1, 0, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                with zf.open(info, "w", force_zip64=True) as out:
                    for _ in range(megabytes):
                        out.write(block)
            for name, data in tail:
                zf.writestr(name, data)
        _zeros_zips[key] = buffer.getvalue()
    return _zeros_zips[key]


def test_give_up_during_unpacking(d):
    # Confirmed during a 2 GiB extraction: the window goes at once and the
    # process ends within seconds, whatever the package and however it closes.
    for kind, how in (("one entry", "close button"), ("many entries", "WM_DELETE_WINDOW")):
        with Case(d) as c:
            body = zeros_zip("setup.exe", open(c.inst.standin(harness.INSTALLER), "rb").read(),
                             [2048] if kind == "one entry" else [4] * 512)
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
    # Refusals by the announced and the unpacked size are the window's
    # (tests/window/tst_workflow.cpp); here the disk itself runs full, and
    # the room an earlier unpack takes counts as free.
    free = 2 << 20
    for case in ("package larger than announced fills the disk", "unpacked over an earlier unpack as large"):
        with SmallVolume() as volume, Case(d, root=volume.root) as c:
            if case.startswith("package larger"):
                # Without a Content-Length the disk is what stops it.
                body = c.inst.installer_zip(padding=3 << 20)
                c.server.routes[PACKAGE] = {"body": body, "unsized": True}
                announced = 100_000
            else:
                # Deflated, so that the package itself fits; the unpacking empties its folder first.
                installer = open(c.inst.standin(harness.INSTALLER), "rb").read()
                body = harness.make_zip([("setup.exe", installer, 0o755), ("data/zeros.bin", bytes(6 << 20), None)],
                                        store_over=64 << 20)
                c.server.routes[PACKAGE] = {"body": body}
                announced = len(body)
                os.makedirs(c.inst.path("client_v2"), exist_ok=True)
                with open(c.inst.path("client_v2", "zeros.bin"), "wb") as f:
                    f.write(b"\1" * (6 << 20))
            volume.leave_free(free)
            c.launch(c.server.url(PACKAGE), announced)
            c.press_update()
            box = c.wait_notice(30)
            time.sleep(0.3)
            notices = c.notices()
            if case.startswith("unpacked over"):
                check(notices == [INSTALL], f"{case}: unpacked, not refused: {notices}")
                with open(c.inst.path("client_v2", "zeros.bin"), "rb") as f:
                    check(f.read() == bytes(6 << 20), f"{case}: the new file replaced the old one")
                check(c.leave(box, "Escape") == 0, f"{case}: exit status 0")
                continue
            check(notices == ["Update failed, error Type:Not enough disk space to save the package."],
                  f"{case}: one box, said in words: {notices}")
            check(c.leave(box) == 0, f"{case}: exit status 0")
            check(not os.path.exists(c.inst.path("client_v2.zip")), f"{case}: no partial package left")
            check(not os.path.exists(c.inst.path("client_v2", "zeros.bin")), f"{case}: nothing unpacked")
            check(volume.free() >= free - (1 << 20), f"{case}: the disk is not left full ({volume.free()} bytes free)")


def test_percentage_never_wraps(d):
    # Announced as 1 byte, the package is 23 MB: received * 100 passes 2^31.
    # Declined, it starts nothing and leaves the notifier and the client be.
    with Case(d) as c:
        body = open(c.inst.standin(harness.INSTALLER), "rb").read() + os.urandom(23_000_000)
        c.server.routes["/pkg/setup.exe"] = {"body": body}
        c.launch(c.server.url("/pkg/setup.exe"), 1)
        c.press_update()
        c.answer("Escape", 60)
        check(c.exit_code() == 0, "exit status 0")
        shown = [p for p in c.progress() if p.endswith("%")]
        check(shown and all(not p.startswith("-") for p in shown), f"no negative percentage: {shown[-5:]}")
        check(shown[-1] == f"{len(body) * 100}%", f"last percentage {shown[-1:]} for {len(body)} bytes")
        time.sleep(0.5)
        check(not c.installer_ran(), "declined: installer not started")
        check(harness.pid_alive(c.notifier.pid), f"declined: notifier left running (log: {open(c.inst.log).read()!r})")
        check(not harness.wait_until(lambda: restarted_clients(c), 1.0),
              "declined: the client is not started again without RestartClient=true")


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
            c.inst.set_options("Update", RestartClient="true")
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
                if major == "true":
                    check(not harness.pid_alive(c.client.pid), "mandatory: client stopped before the window showed")
                    # The Skin button is hidden: a click where it would be does nothing.
                    c.display.click(c.window, *SKIN_BUTTON)
                    time.sleep(0.8)
                    check(c.updater.proc.poll() is None, "mandatory: the hidden Skin button did nothing")
                c.press_update()
            check(harness.wait_until(lambda: not harness.pid_alive(c.client.pid), 10),
                  f"{ending}: the client was stopped")
            if ending == "giving up":
                c.display.click(c.window, *CLOSE_BUTTON)
            if ending == "no installer found":
                c.answer("Return", 30)
            box = c.wait_notice(30)
            time.sleep(0.5)
            if ending == "download failure":
                check(len(c.notices()) == 1 and re.fullmatch(r"Update failed, error Type:.+", c.notices()[0], re.S),
                      f"{ending}: one failure box with a reason: {c.notices()}")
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
        c.inst.set_options("Update", Log="true")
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


def test_chinese_texts(d):
    # The fixed parts of the failure boxes are the translations of exactly
    # "Update failed, error Type:" and "Update failed! "; what follows them is
    # appended: the network library's words as they came, or our own reason
    # in Chinese. A size of -1 (unknown) is accepted and counts megabytes.
    opening = "更新失败，错误类型："
    with Case(d, language="zh_CN") as c:
        c.launch(harness.refused_url(PACKAGE), -1, title="客户端更新")
        c.display.click(c.window, *CLOSE_BUTTON)
        box = c.wait_notice(10, title="提示")
        check(c.notices() == ["确定放弃更新吗？"], f"give-up question in Chinese: {c.notices()}")
        c.display.key(box, "Escape")
        check(harness.wait_until(lambda: not d.find_windows("提示"), 10), "refused: the question went")
        c.press_update()
        box = c.wait_notice(20, title="提示")
        time.sleep(0.3)
        notices = c.notices()[1:]
        check(len(notices) == 1 and notices[0].startswith(opening) and len(notices[0]) > len(opening)
              and "%" not in notices[0] and "Update failed" not in notices[0], f"download failure box: {notices}")
        check(c.progress() and c.progress()[0] == "0.0 MB" and not any(p.endswith("%") for p in c.progress()),
              f"megabytes, never a percentage: {c.progress()}")
        check(c.leave(box, timeout=10) == 0, "the failure ends the updater with 0")
    with Case(d, language="zh_CN") as c:
        c.server.routes[PACKAGE] = {"body": b"not really a zip"}
        c.launch(c.server.url(PACKAGE), 16, title="客户端更新")
        c.press_update()
        box = c.wait_notice(30, title="提示")
        time.sleep(0.3)
        check(c.notices() == ["更新失败！更新包已损坏。"], f"extraction failure box: {c.notices()}")
        check(c.leave(box, timeout=10) == 0, "the failure ends the updater with 0")


# Signed packages: the installation holds UpdateKey.pub; keys and signatures
# come from the real minisign. The refusals by reason are the window's
# table (tests/window/tst_workflow.cpp); these are what only the whole
# program shows.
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
                c.inst.set_options("Update", Retries=2)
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
            check(c.leave(box, timeout=10) == 0, f"{what}: exit status 0")
            pause.release()
            kept = os.path.exists(c.inst.path("client_v2.zip"))
            check(kept == resumable, f"{what}: package kept: {kept}")
            check(os.path.exists(c.inst.path("client_v2.zip.resume")) == resumable, f"{what}: its record")
            check(not c.installer_ran("client_v2"), f"{what}: nothing started")


OTHER_FILE = "The signature belongs to another file."


def refused_signed(c, name, reason, what):
    """The refusal of a signed package: one box with the reason, exit status
    -1, the package gone, nothing unpacked or started."""
    box = c.wait_notice(30)
    time.sleep(0.3)
    check(c.notices() == ["Update failed! " + reason], f"{what}: one failure box: {c.notices()}")
    code = c.leave(box)
    check(code == 255, f"{what}: exit status -1, got {code}")
    check(c.notices() == ["Update failed! " + reason], f"{what}: still one box: {c.notices()}")
    check("UnCompressing..." not in c.progress(), f"{what}: nothing unpacked")
    check(not os.path.exists(c.inst.path(name + ".zip")), f"{what}: refused package deleted")
    time.sleep(0.3)
    check(not c.installer_ran(name), f"{what}: nothing started")


def test_signed_older_build_from_a_hostile_mirror(d):
    # The client asks for 2.1; the mirror answers with the genuine, signed
    # 2.0 (its signature beside it): by a redirect, or under the asked URL
    # with a Content-Disposition that names the old file (its other spellings
    # are the download client's table, tests/download/tst_client.cpp).
    answers = {
        "redirect": [("Location", "/old/client_2.0.zip")],
        "filename=": [("Content-Disposition", "attachment; filename=client_2.0.zip")],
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


def test_key_or_certificates_that_are_a_pipe(d):
    # A pipe (which would hold a plain read until a writer came) where the
    # key or the certificates belong: one box when Update is pressed, before
    # the client is stopped. (Other unreadable keys are the download
    # client's table, tests/download/tst_client.cpp.)
    key_reason = "The installation's update key cannot be read."
    ca_reason = "The installation's certificate file UpdateCA.pem holds no valid certificate."
    for name, reason in ((harness.KEY_FILE, key_reason), ("UpdateCA.pem", ca_reason)):
        what = f"a pipe as {name}"
        with Case(d) as c:
            os.mkfifo(c.inst.path(name))
            body = c.inst.installer_zip()
            c.server.routes[PACKAGE] = {"body": body}
            c.launch(c.server.url(PACKAGE), len(body))
            c.press_update()
            box = c.wait_notice(20)
            time.sleep(0.3)
            check(c.notices() == ["Update failed! " + reason], f"{what}: one box: {c.notices()}")
            check(harness.pid_alive(c.client.pid), f"{what}: the client is not stopped")
            code = c.leave(box)
            check(code == 255, f"{what}: exit status -1, got {code}")
            check(not c.server.requests, f"{what}: nothing downloaded: {c.server.requests}")


# --- Through a proxy that asks for a password -------------------------------

PROXY_USER = "updater"
PROXY_PASSWORD = "Pr0xyPass"


def answer_proxy_dialog(c, password, what):
    """Waits for the proxy's question and types the user name and password
    into it, Return at the end, as a person would."""
    d = c.display
    dialog = d.wait_window("Proxy server", 30, pid=c.updater.proc.pid)
    check(dialog, f"{what}: the proxy dialog appeared")
    wx, wy, w, h = d.geometry(dialog)
    d.xdotool("mousemove", str(wx + w // 2), str(wy + h // 2))
    d.xdotool("windowfocus", "--sync", dialog)
    time.sleep(0.1)
    d.xdotool("type", "--delay", "40", PROXY_USER)
    d.xdotool("key", "Tab")
    d.xdotool("type", "--delay", "40", password)
    d.xdotool("key", "Return")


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
                c.inst.set_options("Update", Log="true")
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
                    answer_proxy_dialog(c, typed, case)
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
                    answer_proxy_dialog(c, PROXY_PASSWORD, case)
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


def test_processes_of_others_survive(d):
    # A program under the launch id that is not the client survives start-up
    # (mandatory) and Update. The last row goes on to the hand-over, with a
    # notifier of another folder started before ours, so listed first by id
    # as a rule, its folder's name beginning like the installation's; ours
    # runs from a folder below the installation, which still makes it ours.
    for kind, major in (("sleep", "true"), ("renamed client", "true"), ("sleep", "false")):
        with Case(d) as c:
            other = bystander(c, kind)
            if major == "false":
                c.notifier.kill()
                c.notifier.wait(5)
                other_notifier = c.inst.start_standin(harness.NOTIFIER, folder=c.inst.root + " 2")
                c.notifier = c.inst.start_standin(harness.NOTIFIER, folder=c.inst.path("notifier", "bin"))
            body = c.inst.installer_zip()
            c.server.routes[PACKAGE] = {"body": body}
            c.launch(c.server.url(PACKAGE), len(body), major=major, client_pid=other.pid)
            check(harness.pid_alive(other.pid), f"{kind} under the launch id survives start-up (major {major})")
            c.press_update()
            if major == "false":
                c.confirm_install("client_v2", what="the installer ran")
                check(harness.wait_until(lambda: not harness.pid_alive(c.notifier.pid), 5),
                      "this installation's notifier was ended")
                check(harness.pid_alive(other_notifier.pid), "the notifier of another folder survives")
            else:
                c.answer("Escape", 30)
                check(c.exit_code() == 0, "exit status 0")
            check(harness.pid_alive(other.pid), f"{kind} under the launch id survives Update")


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


def test_links_in_place_of_the_package_file_and_the_unpack_folder(d):
    # A zip package's rows plant a link for the unpack folder as well.
    for kind, folder_link in (("zip", "folder"), ("executable", None), ("dangling", "file")):
        what = f"{kind} package link" + (f", unpack folder link to a {folder_link}" if folder_link else "")
        with Case(d) as c:
            outside = OutsideFolder(c.inst.tmp)
            path = "/pkg/setup.exe" if kind == "executable" else PACKAGE
            name = os.path.basename(path)
            target = os.path.join(outside.dir, "missing.bin") if kind == "dangling" else outside.file
            os.symlink(target, c.inst.path(name))
            if folder_link:
                os.symlink(outside.dir if folder_link == "folder" else outside.file, c.inst.path("client_v2"))
            before = outside.picture()
            body = (open(c.inst.standin(harness.INSTALLER), "rb").read() if kind == "executable"
                    else c.inst.installer_zip(padding=20_000))
            c.server.routes[path] = {"body": body}
            c.launch(c.server.url(path), len(body))
            c.press_update()
            c.wait_notice(30)
            check(c.notices() == [INSTALL], f"{what}: the update went through: {c.notices()}")
            check(outside.picture() == before, f"{what}: what the links pointed to is untouched")
            if kind == "dangling":
                check(not os.path.exists(target), f"{what}: nothing was made where the link pointed")
            if kind == "executable":
                check(not os.path.islink(c.inst.path(name)), f"{what}: the package is a file of its own")
                with open(c.inst.path(name), "rb") as f:
                    check(f.read() == body, f"{what}: the package was saved in the installation")
                c.confirm_install(what=f"{what}: the downloaded installer ran")
            else:
                folder = c.inst.path("client_v2")
                check(not os.path.islink(folder) and os.path.isfile(os.path.join(folder, "payload.bin")),
                      f"{what}: a real folder took the link's place")
                c.confirm_install("client_v2", what=f"{what}: the installer from the real folder ran")
            check(outside.picture() == before, f"{what}: still untouched at the end")


CHANGED = "Update failed! The update was changed on disk after it was checked."


def confirm_and_see_the_start_refused(c, box, what):
    """Confirms the install question; the start is refused as changed on
    disk: one more box that says so, then exit status -1."""
    c.display.key(box, "Return")
    box = c.wait_notice(10)
    time.sleep(0.3)
    check(c.notices() == [INSTALL, CHANGED], f"{what}: one box says why: {c.notices()}")
    code = c.leave(box)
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
        code = c.leave(box)
        check(code == 255, f"exit status -1, got {code}")
        check(not os.path.exists(c.inst.path("client_v2", harness.INSTALLER)), "nothing unpacked")
        check(not os.path.exists(marker), "the planted package's program did not run")


def test_unpack_folder_swapped_for_a_link(d):
    # While the package is unpacked, another user of the folder moves the
    # unpack folder away and puts a link to a folder elsewhere in its place:
    # nothing is written there, and the installer is not started through it.
    with Case(d) as c:
        outside = OutsideFolder(c.inst.tmp)
        # Long enough to unpack that the folder can be swapped meanwhile; late.txt comes last.
        body = zeros_zip("bin/setup.exe", open(c.inst.standin(harness.INSTALLER), "rb").read(), [4] * 256,
                         [("late.txt", b"late")])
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
            check(c.leave(box) == 0, f"{url_path}: exit status 0")
            after = tree_picture(c.inst.path(item)) if os.path.isdir(c.inst.path(item)) else \
                open(c.inst.path(item), "rb").read()
            check(after == before, f"{url_path}: {item} untouched")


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


def test_updaters_of_two_folders_a_dead_owner_and_the_skin_button(d):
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
        time.sleep(0.5)
        check(harness.pid_alive(c.client.pid) and not restarted_clients(c),
              "Skin leaves the running client alone and starts no second one")
        # A dead updater's process id, given since to the other folder's
        # updater: a program of the same name, but not this installation's.
        with open(c.inst.path("update.lock"), "w") as f:
            f.write(f"{other.updater.proc.pid}\nupdate\n{socket.gethostname()}\n")
        os.utime(c.inst.path("update.lock"), (time.time() - 60,) * 2)
        c.client.kill()
        c.client.wait(5)
        c.launch(c.server.url(PACKAGE), 1000)
        check(not c.notices(), f"a lock naming another folder's updater is taken over: {c.notices()}")
        check(other.updater.proc.poll() is None, "the other folder's updater runs on")
        c.display.click(c.window, *SKIN_BUTTON)
        check(c.exit_code(10) == 0, "it runs and ends normally")
        check(harness.wait_until(lambda: restarted_clients(c), 10), "Skin with the client gone starts it again")


def main():
    return harness.run_cases(globals())


if __name__ == "__main__":
    sys.exit(main())
