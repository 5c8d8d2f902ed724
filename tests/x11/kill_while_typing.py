"""Killed while typing, with Gmail refusing every draft save: the text comes back.

The demo runs on a kept data folder with a stand-in that refuses draft saves.
Text typed into the compose sheet, and into a thread's reply box, is on disk
within about half a second; after SIGKILL the next start on the same folder
shows it again in the same composer, and in the same thread's reply box.
"""
import glob
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_rig  # noqa: E402
from x11_rig import DemoSession, Failure, key, step, type_text, wait_for, window_ids, xdotool  # noqa: E402

DEMO = sys.argv[1]


def started(session):
    wait_for("the probe socket", lambda: os.path.exists(session.sock), 60)
    wait_for("the inbox with rows", lambda: (s := session.probe.state()) and s.get("rows", 0) >= 4
             and s["visible"] and s, 60)
    window = wait_for("the mapped window", window_ids, 30)[0]
    xdotool("windowactivate", "--sync", str(window))
    return session.probe.state()


def copies(data, pattern):
    return glob.glob(os.path.join(data, "support", "mirl_mail", "typed", pattern))


def holds(paths, text):
    return any(text in open(path, encoding="utf-8").read() for path in paths)


def killed(session):
    session.demo.send_signal(signal.SIGKILL)
    session.demo.wait(30)
    session.demo = None


def run(data, flow):
    session = DemoSession(DEMO, "--data", data, "--refuse-drafts")
    with session:
        try:
            return flow(session)
        except Failure as failure:
            print(f"FAIL: {failure}", flush=True)
            session.report()
            raise


def main():
    composer_data = tempfile.mkdtemp(prefix="mirl-kill-compose-")
    reply_data = tempfile.mkdtemp(prefix="mirl-kill-reply-")
    body = f"Every word typed before the kill {os.getpid()}"
    reply = f"Noon works for me {os.getpid()}"
    opened = {}

    def type_in_composer(session):
        step("C writes a message; the demo is killed half a second after the last key")
        routes = len(started(session)["routes"])
        key("c")
        wait_for("the compose sheet with the focus", lambda: (s := session.probe.state())
                 and len(s["routes"]) > routes and s["focusRoute"] == len(s["routes"]) - 1)
        type_text("grace@example.com")
        key("Tab", "Tab")
        type_text("Kept")
        key("Tab")
        type_text(body)
        wait_for("the local copy of the text", lambda: holds(copies(composer_data, "compose.json"), body), 5)
        killed(session)

    def composer_back(session):
        step("the next start opens the composer with the text")
        started(session)
        wait_for("the composer with the text", lambda: session.probe.ask("typed").get("composer", "").strip() == body)
        session.quit(signal.SIGTERM)

    def type_in_reply(session):
        step("R writes a reply in the first thread; the demo is killed")
        state = started(session)
        opened["thread"] = state["cursorThread"]
        key("Return")
        wait_for("the reader", lambda: session.probe.state().get("readerThread") == opened["thread"])
        key("r")
        wait_for("the reply box", lambda: "reply" in session.probe.ask("typed"))
        type_text(reply)
        wait_for("the local copy of the reply", lambda: holds(copies(reply_data, "reply-*.json"), reply), 5)
        killed(session)

    def reply_back(session):
        step("the next start gives the thread's reply box the text back")
        state = started(session)
        if state["cursorThread"] != opened["thread"]:
            raise Failure(f"the cursor is on {state['cursorThread']}, the reply was in {opened['thread']}")
        key("Return")
        wait_for("the reader", lambda: session.probe.state().get("readerThread") == opened["thread"])
        wait_for("the reply box with the text", lambda: session.probe.ask("typed").get("reply", "").strip() == reply)
        session.quit(signal.SIGTERM)

    try:
        run(composer_data, type_in_composer)
        run(composer_data, composer_back)
        run(reply_data, type_in_reply)
        run(reply_data, reply_back)
    except Failure:
        return 1
    print("kill while typing: 2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
