"""What the real-X tests share: the demo under openbox, its probe, xdotool.

Never sleeps for a fixed time alone: every wait ends as soon as its condition
holds, or fails after a time-out with the last state seen.
"""
import json
import os
import socket
import subprocess
import tempfile
import time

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
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.settimeout(10)
            try:
                sock.connect(self.path)
            except OSError:
                sock.close()
                raise
            self.sock = sock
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


probe = None


def STATE():
    try:
        return probe.state() if probe else None
    except Exception as error:  # noqa: BLE001 - only for the failure message
        return repr(error)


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


def window_ids():
    try:
        out = xdotool("search", "--onlyvisible", "--name", "^Mirl Mail$")
    except subprocess.CalledProcessError:
        return []
    return [int(line) for line in out.split()]


class DemoSession:
    """openbox, then the demo with its probe socket; ends both on exit."""

    def __init__(self, demo, *arguments):
        self.demo_path = demo
        self.arguments = list(arguments)
        self.work = tempfile.mkdtemp(prefix="mirl-x11-")
        self.sock = os.path.join(self.work, "probe.sock")
        self.log = open(os.path.join(self.work, "demo.log"), "w+")
        self.wm = None
        self.demo = None

    def __enter__(self):
        global probe
        self.wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the window manager", lambda: subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout.count("window id") > 0)
        env = dict(os.environ)
        env["QT_QPA_PLATFORM"] = "xcb"
        env.setdefault("QTWEBENGINE_DISABLE_SANDBOX", "1")
        self.demo = subprocess.Popen([self.demo_path, "--probe", self.sock, *self.arguments], stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env)
        probe = Probe(self.sock)
        self.probe = probe
        return self

    def quit(self, signal_number):
        self.demo.send_signal(signal_number)
        code = self.demo.wait(30)
        self.demo = None
        if code != 0:
            raise Failure(f"the demo ended with {code}")

    def report(self):
        self.log.seek(0)
        print("---- demo output ----\n" + self.log.read()[-8000:], flush=True)

    def __exit__(self, *exc):
        if self.demo is not None:
            self.demo.kill()
            self.demo.wait()
        self.wm.terminate()
        try:
            self.wm.wait(5)
        except subprocess.TimeoutExpired:
            self.wm.kill()
        return False
