"""Two real copies of mirl_mail on one data folder, in a real X server.

The first start holds the folder; a second start with a mailto link hands
it over and ends at once; after the first is killed (SIGKILL) the next start
runs instead of finding a stuck lock. Each copy gets a home of its own
(no keychain, no session bus), so nothing of the user's is touched.
"""
import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_rig import Failure, step, wait_for  # noqa: E402

PROGRAM = sys.argv[1]


def main():
    home = tempfile.mkdtemp(prefix="mirl_instance-")
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=runtime,
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
    sockets = os.path.join(runtime, "mirl_mail_tmp")

    def socket_files():
        try:
            return [name for name in os.listdir(sockets) if name.endswith(".sock")]
        except FileNotFoundError:
            return []

    def start(*args):
        return subprocess.Popen([PROGRAM, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    running = []
    try:
        step("the first copy holds the data folder")
        first = start()
        running.append(first)
        wait_for("the first copy's socket", socket_files)
        if first.poll() is not None:
            raise Failure(f"the first copy ended ({first.returncode})")

        step("a second start hands its mailto link over and ends")
        second = start("mailto:bob@example.com?subject=From%20a%20link")
        running.append(second)
        code = second.wait(timeout=20)
        if code != 0:
            raise Failure(f"the second start ended with {code}")
        if first.poll() is not None:
            raise Failure(f"the first copy ended ({first.returncode})")

        step("killed, the first copy leaves no stuck lock")
        first.send_signal(signal.SIGKILL)
        first.wait(timeout=20)
        third = start()
        running.append(third)
        fourth = start()
        running.append(fourth)
        # One of the two holds the folder now; the other hands over to it and ends.
        ended = wait_for("one of the two starts to end", lambda: [p for p in (third, fourth) if p.poll() is not None])
        if len(ended) != 1 or ended[0].returncode != 0:
            raise Failure(f"after the kill: {[(p.pid, p.poll()) for p in (third, fourth)]}")
        print("single instance: ok", flush=True)
    finally:
        for process in running:
            if process.poll() is None:
                process.kill()
                process.wait()
        subprocess.run(["rm", "-rf", home], check=False)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print(f"FAILED: {failure}", flush=True)
        sys.exit(1)
