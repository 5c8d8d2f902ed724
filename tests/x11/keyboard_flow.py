#!/usr/bin/env python3
"""Drives the demo in a real X server with a window manager, by keys alone.

Run under xvfb-run (see tests/CMakeLists.txt). Starts openbox, then the demo
with its probe socket, presses keys with xdotool as a user would and, after
each step, waits for what the step must show: the probe's view of focus,
routes, cursor and the stand-in's mailbox. Never sleeps for a fixed time
alone: every wait ends as soon as its condition holds, or fails after a
time-out with the last state seen.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

DEMO = sys.argv[1]
TIMEOUT = 20.0
# Writes reach the stand-in once the Gmail quota allows, after the start-up reads.
SERVER_TIMEOUT = 90.0


class Failure(Exception):
    pass


class Probe:
    def __init__(self, path):
        self.path = path
        self.sock = None
        self.buffer = b""

    def ask(self, request):
        if self.sock is None:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.settimeout(10)
            self.sock.connect(self.path)
        self.sock.sendall(request.encode() + b"\n")
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("the probe closed its socket")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def state(self):
        return self.ask("state")


def wait_for(what, condition, timeout=TIMEOUT):
    start = time.monotonic()
    deadline = start + timeout
    last = None
    while True:
        try:
            last = condition()
            if last:
                if time.monotonic() - start > 2:
                    print(f"  ({what}: {time.monotonic() - start:.1f} s)", flush=True)
                return last
        except (OSError, ValueError) as error:
            last = error
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}; last seen: {last!r} / {STATE()!r}")
        time.sleep(0.05)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def key(*names):
    xdotool("key", "--delay", "40", *names)


def type_text(text):
    xdotool("type", "--delay", "15", text)


def step(name):
    print(f"step: {name}", flush=True)


probe = None


def STATE():
    try:
        return probe.state() if probe else None
    except Exception as error:  # noqa: BLE001 - only for the failure message
        return repr(error)


def window_ids():
    try:
        out = xdotool("search", "--onlyvisible", "--name", "^Mirl Mail$")
    except subprocess.CalledProcessError:
        return []
    return [int(line) for line in out.split()]


def keys_alive(before):
    """J moves the cursor one row down from `before` (keys reach the list)."""
    key("j")
    wait_for(f"J to move the cursor from row {before['cursorRow']}",
             lambda: (s := probe.state()) and s.get("cursorRow") == before["cursorRow"] + 1 and s)


def settled_on_inbox(routes):
    """Back on the inbox: only the first routes are left and the keys are inside them."""
    return wait_for("the keyboard focus back in the inbox",
                    lambda: (s := probe.state()) and len(s["routes"]) == routes and 0 <= s["focusRoute"] < routes
                    and s["active"] and s)


def main():
    global probe
    work = tempfile.mkdtemp(prefix="mirl-x11-")
    sock = os.path.join(work, "probe.sock")
    log = open(os.path.join(work, "demo.log"), "w+")
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    demo = None
    try:
        wait_for("the window manager", lambda: subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout.count("window id") > 0)
        env = dict(os.environ)
        env.pop("QT_QPA_PLATFORM", None)
        env["QT_QPA_PLATFORM"] = "xcb"
        env.setdefault("QTWEBENGINE_DISABLE_SANDBOX", "1")
        demo = subprocess.Popen([DEMO, "--probe", sock], stdout=log, stderr=subprocess.STDOUT, env=env)
        probe = Probe(sock)

        step("start: the inbox is painted with rows")
        wait_for("the probe socket", lambda: os.path.exists(sock), 60)
        first = wait_for("the inbox with rows", lambda: (s := probe.state()) and s.get("rows", 0) >= 4
                         and s["visible"] and s, 60)
        ids = wait_for("the mapped window", window_ids, 30)
        if len(ids) != 1:
            raise Failure(f"expected one window, found {ids}")
        window = ids[0]
        # Like a user's first click on the window.
        xdotool("windowactivate", "--sync", str(window))
        base = settled_on_inbox(len(first["routes"]))
        routes = len(base["routes"])

        step("J and K move the cursor")
        row = base["cursorRow"]
        key("j")
        wait_for("J", lambda: probe.state().get("cursorRow") == row + 1)
        key("k")
        wait_for("K", lambda: probe.state().get("cursorRow") == row)

        step("Enter opens the thread; J in the reader moves on; Escape returns to that thread")
        key("j")
        opened = wait_for("J", lambda: (s := probe.state()) and s.get("cursorRow") == row + 1 and s)
        key("Return")
        wait_for("the reader", lambda: probe.state().get("readerThread") == opened["cursorThread"])
        key("j")
        moved = wait_for("J in the reader", lambda: (s := probe.state()) and s.get("readerThread")
                         and s["readerThread"] != opened["cursorThread"] and s)
        shown = moved["readerThread"]
        key("Escape")
        back = settled_on_inbox(routes)
        if back.get("cursorThread") != shown:
            raise Failure(f"after Escape the cursor is on {back.get('cursorThread')}, the reader showed {shown}")

        step("E archives the thread under the cursor; Z brings it back; E again reaches the stand-in")
        rows = back["rows"]
        key("e")
        wait_for("the row to leave the list", lambda: (s := probe.state()) and s["rows"] == rows - 1
                 and s.get("cursorThread") != shown)
        key("z")
        wait_for("the row back under the cursor", lambda: (s := probe.state()) and s["rows"] == rows
                 and s.get("cursorThread") == shown)
        key("e")
        wait_for("the shown thread to lose INBOX on the stand-in",
                 lambda: "INBOX" not in probe.ask(f"labels {shown}").get("labels", ["INBOX"]), SERVER_TIMEOUT)

        step("C writes a message; Ctrl+Enter sends it; the keys stay alive")
        subject = f"Keys only {os.getpid()}"
        key("c")
        wait_for("the compose sheet with the focus", lambda: (s := probe.state()) and len(s["routes"]) > routes
                 and s["focusRoute"] == len(s["routes"]) - 1)
        type_text("grace@example.com")
        # The first Tab makes the address a chip, the second moves on.
        key("Tab", "Tab")
        type_text(subject)
        key("Tab")
        type_text("Sent without a mouse.")
        key("ctrl+Return")
        after = settled_on_inbox(routes)
        keys_alive(after)
        wait_for("the sent mail on the stand-in",
                 lambda: subject in probe.ask("sent ada@example.com").get("subjects", []), SERVER_TIMEOUT)

        step("H and a time set a reminder; the keys stay alive")
        before = probe.state()
        reminded = before["cursorThread"]
        key("h")
        wait_for("the reminder picker with the focus", lambda: (s := probe.state()) and len(s["routes"]) > routes
                 and s["focusRoute"] == len(s["routes"]) - 1)
        key("Return")
        settled_on_inbox(routes)
        wait_for("the reminded thread out of the Inbox",
                 lambda: "INBOX" not in probe.ask(f"labels {reminded}").get("labels", ["INBOX"]), SERVER_TIMEOUT)
        wait_for("the list without it", lambda: probe.state().get("cursorThread") != reminded)
        keys_alive(probe.state())

        step("The theme picker closes; the keys stay alive")
        key("ctrl+k")
        wait_for("the command palette", lambda: (s := probe.state()) and len(s["routes"]) > routes
                 and s["focusRoute"] == len(s["routes"]) - 1)
        type_text("Theme")
        key("Return")
        wait_for("the theme picker with the focus", lambda: probe.state()["focus"].startswith("ThemePicker"))
        key("Escape")
        keys_alive(settled_on_inbox(routes))

        step("Ctrl+K and Escape; the keys stay alive")
        key("ctrl+k")
        wait_for("the command palette", lambda: (s := probe.state()) and len(s["routes"]) > routes
                 and s["focusRoute"] == len(s["routes"]) - 1)
        key("Escape")
        keys_alive(settled_on_inbox(routes))

        step("the window was made once")
        final = probe.state()
        if window_ids() != [window]:
            raise Failure(f"window {window:#x} is now {window_ids()}")
        if final["windowIdChanges"] != 0 or int(final["windowId"], 16) != window:
            raise Failure(f"the window was made again: {final}")

        step("quit")
        demo.send_signal(signal.SIGTERM)
        code = demo.wait(30)
        demo = None
        if code != 0:
            raise Failure(f"the demo ended with {code}")
        print("keyboard flow: 1 passed, 0 failed")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}", flush=True)
        log.seek(0)
        print("---- demo output ----\n" + log.read()[-8000:], flush=True)
        return 1
    finally:
        if demo is not None:
            demo.kill()
            demo.wait()
        wm.terminate()
        try:
            wm.wait(5)
        except subprocess.TimeoutExpired:
            wm.kill()


if __name__ == "__main__":
    sys.exit(main())
