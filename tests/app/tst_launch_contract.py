#!/usr/bin/env python3
"""How the client launches the updater: the real binary, copied into a
temporary installation folder, run under an Xvfb of its own, its boxes
answered by keyboard with xdotool.

Usage: tst_launch_contract.py PATH_TO_UPDATE_BINARY

Standard library only. Every wait and child process is bounded; prints
"N passed, M failed" and exits non-zero on failure."""

import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The X server and the waits are the end-to-end harness's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Display, wait_until  # noqa: E402

# The X server ends by itself after as long as CTest lets the test run, even
# if this script is killed.
XVFB_LIFETIME_S = 180
WAIT_S = 10  # longest wait for a window or an exit

URL = "http://127.0.0.1:9/package.zip"
CLOSE_BUTTON = (656, 20)  # right end of the title bar


@dataclasses.dataclass
class Case:
    """keys: the boxes expected, in order, and the key that answers each
    ("close" asks the box to close instead). window: whether the update
    window must appear; with unmirrored, it is left through the title bar's
    close button clicked where an unmirrored window has it. stderr_has /
    stderr_lacks: debug lines. sentinel_pid_at: the argument that names a
    process of ours that must survive."""
    name: str
    args: list
    keys: list = ()
    window: bool = False
    stderr_has: list = ()
    stderr_lacks: list = ()
    sentinel_pid_at: int = None
    unmirrored: bool = False


def valid_args(size="5", major="false", pid="0", notice=""):
    return [URL, size, major, "reserved", "<p>Update notes</p>", pid, notice]


CASES = [
    Case("too few arguments: seven entries", valid_args()[:-1], keys=["Return"],
         stderr_has=["notice[Get Tarnwick New ClientVersion failed!! ]"], stderr_lacks=["url["]),
    Case("empty URL", ["", "5", "false", "r", "notes", "0", ""], keys=["Escape"],
         stderr_has=["url[]", "version[5]"]),
    Case("version that is not a number", [URL, "abc", "false", "r", "notes", "0", ""],
         keys=["Return"], stderr_has=["version[abc]"]),
    Case("version 0", valid_args(size="0"), keys=["Return"], stderr_has=["version[0]"]),
    Case("refused notice ends at once even with an empty URL",
         ["", "5", "false", "r", "notes", "0", "Close the client first"], keys=["Escape"]),
    Case("confirmed notice comes before the URL check",
         ["", "5", "false", "r", "notes", "0", "Close the client first"],
         keys=["Return", "Return"]),
    Case("notice closed by the window system is refused",
         valid_args(notice="Close the client first"), keys=["close"]),
    Case("notice cancelled with Tab then Return is refused",
         valid_args(notice="Close the client first"), keys=["Tab Return"]),
    Case("confirmed notice shows the window", valid_args(notice="Close the client first"),
         keys=["Return"], window=True),
    Case("-1 for a size the client does not know shows the window", valid_args(size="-1"),
         window=True, stderr_has=["version[-1]"], stderr_lacks=["notice[Update Tarnwick"]),
    Case("-5 is accepted too", valid_args(size="-5"), window=True, stderr_has=["version[-5]"],
         stderr_lacks=["notice[Update Tarnwick"]),
    Case("exactly eight entries show the window, a password in the URL stays out of the log",
         ["http://alice:S3cretPw@127.0.0.1:9/package.zip"] + valid_args()[1:], window=True,
         stderr_has=["url[http://alice@127.0.0.1:9/package.zip]"], stderr_lacks=["S3cretPw"]),
    # Qt's own options among the arguments are the client's text, never
    # options: read as such, -reverse would mirror the window, -platform
    # would take the next entry for a platform that does not exist.
    Case("-reverse as the reserved text and -platform as the notes keep their places",
         [URL, "5", "false", "-reverse", "-platform", "0", ""], window=True, unmirrored=True,
         stderr_has=[f"url[{URL}]"]),
    Case("-platform as the reserved text and -reverse as the notes keep their places",
         [URL, "5", "false", "-platform", "-reverse", "0", ""], window=True, unmirrored=True,
         stderr_has=[f"url[{URL}]"]),
    Case("-platform xyz as URL and version gives the not-updatable box",
         ["-platform", "xyz", "false", "r", "notes", "0", ""], keys=["Return"],
         stderr_has=["url[-platform]", "version[xyz]"]),
    Case("-platform as the notice is asked as a notice",
         valid_args(notice="-platform"), keys=["Return"], window=True,
         stderr_has=["notice[-platform]"]),
    Case("entries after the eighth are ignored, -platform xyz among them",
         valid_args() + ["-platform", "xyz"], window=True),
    # Left through the close button where an unmirrored window has it.
    Case("capitalised True is not the major flag", valid_args(major="True"), window=True,
         sentinel_pid_at=6, unmirrored=True),
    Case("major flag with process id 0 ends nothing", valid_args(major="true", pid="0"),
         window=True),
]


class Runner:
    def __init__(self, display, binary, workdir):
        self.x = display
        self.binary = binary
        self.workdir = workdir
        self.env = dict(display.env(), QT_QPA_PLATFORM="xcb",
                        QT_LOGGING_RULES="default.debug=true",
                        XDG_RUNTIME_DIR=os.path.join(workdir, "runtime"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    def run(self, case):
        """Returns a list of failure texts, empty when the case passed."""
        sentinel = None
        args = list(case.args)
        if case.sentinel_pid_at is not None:
            sentinel = subprocess.Popen(["sleep", str(WAIT_S * 3)], start_new_session=True)
            args[case.sentinel_pid_at - 1] = str(sentinel.pid)
        err_path = os.path.join(self.workdir, "stderr.txt")
        with open(err_path, "wb") as err:
            # A session of its own: whatever a kill of a process group hits
            # stays inside the updater.
            proc = subprocess.Popen([self.binary, *args], env=self.env, cwd="/",
                                    stdout=subprocess.DEVNULL, stderr=err,
                                    start_new_session=True)
            try:
                failures = self._drive(proc, case, sentinel)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait(timeout=WAIT_S)
                if sentinel is not None:
                    sentinel.kill()
                    sentinel.wait(timeout=WAIT_S)
        with open(err_path, encoding="utf-8", errors="replace") as err:
            stderr = err.read()
        failures += [f"stderr lacks {s!r}" for s in case.stderr_has if s not in stderr]
        failures += [f"stderr has {s!r}" for s in case.stderr_lacks if s in stderr]
        if failures:
            failures.append("stderr was: " + stderr.strip().replace("\n", " | "))
        return failures

    def _drive(self, proc, case, sentinel):
        for key in case.keys:
            problem = self._answer_box(proc, key)
            if problem:
                return [problem]
        if case.window:
            return self._check_window(proc, case, sentinel)
        return self._check_exit_without_window(proc)

    def _answer_box(self, proc, key):
        found = wait_until(lambda: self.x.find_windows("Notice", proc.pid)
                           or self.x.find_windows("CUpdate", proc.pid)
                           or proc.poll() is not None, WAIT_S)
        boxes = self.x.find_windows("Notice", proc.pid)
        if not boxes:
            if self.x.find_windows("CUpdate", proc.pid):
                return "the update window appeared instead of a box"
            return f"no box appeared (exit code {proc.poll()})" if found else "no box appeared"
        box = boxes[0]
        # The box takes the keyboard itself once it is up; typing goes to it
        # as a person's would. ("key --window" on the focused window presses
        # through XTEST but releases through a sent event once the box is
        # gone, which leaves the key held down in the server.)
        if not wait_until(lambda: self.x.xdotool("getwindowfocus") == box, WAIT_S):
            return "the box never took the keyboard focus"
        if key == "close":
            self.x.request_close(box)
        else:
            self.x.xdotool("key", *key.split())
        if not wait_until(lambda: box not in self.x.find_windows("Notice", proc.pid), WAIT_S):
            return f"the box did not go away after {key}"
        return None

    def _check_window(self, proc, case, sentinel):
        wait_until(lambda: self.x.find_windows("CUpdate", proc.pid)
                   or self.x.find_windows("Notice", proc.pid)
                   or proc.poll() is not None, WAIT_S)
        windows = self.x.find_windows("CUpdate", proc.pid)
        if not windows:
            if self.x.find_windows("Notice", proc.pid):
                return ["a box appeared instead of the update window"]
            return [f"no update window (exit code {proc.poll()})"]
        failures = []
        if sentinel is not None and sentinel.poll() is not None:
            failures.append("the process named as the client was ended")
        if case.unmirrored:
            # Where the close button sits in a title bar laid out left to
            # right; in a mirrored one the icon is there and nothing happens.
            time.sleep(0.3)
            self.x.click(windows[0], *CLOSE_BUTTON)
            if not wait_until(lambda: self.x.find_windows("Notice", proc.pid), WAIT_S):
                self.x.request_close(windows[0])
                return failures + ["the close button was not where it belongs: the window is mirrored"]
        else:
            # A close from the window system asks the give-up question first;
            # the window stays while it is open: wait for the box itself.
            self.x.request_close(windows[0])
            wait_until(lambda: self.x.find_windows("Notice", proc.pid) or proc.poll() is not None, WAIT_S)
        problem = self._answer_box(proc, "Return")
        if problem:
            return failures + [f"closing the window: {problem}"]
        if not wait_until(lambda: proc.poll() is not None, WAIT_S):
            return failures + ["still running after the give-up question was confirmed"]
        if proc.returncode != 0:
            failures.append(f"exit code {proc.returncode} after giving up")
        return failures

    def _check_exit_without_window(self, proc):
        seen = set()

        def ended():
            seen.update(self.x.find_windows("CUpdate", proc.pid))
            for box in self.x.find_windows("Notice", proc.pid):
                seen.add("box " + box)
            return proc.poll() is not None

        if not wait_until(ended, WAIT_S):
            return [f"still running; windows seen: {sorted(seen) or 'none'}"]
        failures = []
        if seen:
            failures.append(f"windows appeared after the last answer: {sorted(seen)}")
        if proc.returncode != 0:
            failures.append(f"exit code {proc.returncode}")
        return failures


def make_installation(root, binary):
    """The binary in a folder of its own, as installed beside the client;
    a copy, since the program finds its folder through the real path."""
    install = os.path.join(root, "installation")
    os.makedirs(install)
    target = os.path.join(install, "update")
    shutil.copy2(binary, target)
    with open(os.path.join(install, "Localcfg.ini"), "w", encoding="utf-8") as ini:
        ini.write("[Skin]\nPath=Default\n\n[Type]\nLanguage=en\n")
    return target


def main():
    if len(sys.argv) != 2 or not os.path.isfile(sys.argv[1]):
        print("usage: tst_launch_contract.py PATH_TO_UPDATE_BINARY", file=sys.stderr)
        return 2
    for tool in ("Xvfb", "xdotool", "timeout"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing", file=sys.stderr)
            return 2
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="launch-contract-") as root:
        binary = make_installation(root, sys.argv[1])
        display = Display(lifetime=XVFB_LIFETIME_S)
        try:
            runner = Runner(display, binary, root)
            for case in CASES:
                started = time.monotonic()
                failures = runner.run(case)
                took = time.monotonic() - started
                if failures:
                    failed += 1
                    print(f"FAIL {case.name} ({took:.1f} s)")
                    for failure in failures:
                        print(f"     {failure}")
                else:
                    passed += 1
                    print(f"PASS {case.name} ({took:.1f} s)")
                sys.stdout.flush()
        finally:
            display.close()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
