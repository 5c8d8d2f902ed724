#!/usr/bin/env python3
"""Drives the demo in a real X server with a window manager, by keys alone.

Run under xvfb-run (see tests/CMakeLists.txt). Starts openbox, then the demo
with its probe socket, presses keys with xdotool as a user would and, after
each step, waits for what the step must show: the probe's view of focus,
routes, cursor and the stand-in's mailbox. Never sleeps for a fixed time
alone: every wait ends as soon as its condition holds, or fails after a
time-out with the last state seen.
"""
import os
import signal
import sys

import x11_rig
from x11_rig import (SERVER_TIMEOUT, DemoSession, Failure, key, step, type_text, wait_for, window_ids, xdotool)

DEMO = sys.argv[1]


def keys_alive(before):
    """J moves the cursor one row down from `before` (keys reach the list)."""
    probe = x11_rig.probe
    key("j")
    wait_for(f"J to move the cursor from row {before['cursorRow']}",
             lambda: (s := probe.state()) and s.get("cursorRow") == before["cursorRow"] + 1 and s)


def settled_on_inbox(routes):
    """Back on the inbox: only the first routes are left and the keys are inside them."""
    probe = x11_rig.probe
    return wait_for("the keyboard focus back in the inbox",
                    lambda: (s := probe.state()) and len(s["routes"]) == routes and 0 <= s["focusRoute"] < routes
                    and s["active"] and s)


def main():
    session = DemoSession(DEMO)
    with session:
        try:
            return flow(session)
        except Failure as failure:
            print(f"FAIL: {failure}", flush=True)
            session.report()
            return 1


def flow(session):
    probe = session.probe
    sock = session.sock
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

    step("C, Ctrl+Shift+A and a path typed in the file dialog: the keys come back to the composer")
    attachment = os.path.join(session.work, "notes.txt")
    with open(attachment, "w") as out:
        out.write("Attached by keys.\n")
    subject = f"With a file {os.getpid()}"
    key("c")
    wait_for("the compose sheet with the focus", lambda: (s := probe.state()) and len(s["routes"]) > routes
             and s["focusRoute"] == len(s["routes"]) - 1)
    type_text("grace@example.com")
    key("Tab", "Tab")
    type_text(subject)
    key("ctrl+shift+a")
    wait_for("the file dialog over the window", lambda: (s := probe.state()) and not s["active"] and s)
    type_text(attachment)
    key("Return")
    wait_for("the window active again with the keys in the composer",
             lambda: (s := probe.state()) and s["active"] and len(s["routes"]) > routes
             and s["focusRoute"] == len(s["routes"]) - 1 and s)
    key("Tab")
    type_text("Typed after the file dialog.")
    key("ctrl+Return")
    keys_alive(settled_on_inbox(routes))
    sent = wait_for("the mail with its file on the stand-in",
                    lambda: (m := probe.ask(f"sentmessage ada@example.com {subject}")).get("raw") and m,
                    SERVER_TIMEOUT)
    if "notes.txt" not in sent["raw"] or "Typed after the file dialog." not in sent["raw"]:
        raise Failure(f"the sent mail lacks its file or its text: {sent['raw'][:2000]}")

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

    step("G then ! opens Spam and G then # opens Trash (the Shift press keeps the prefix)")
    key("g", "shift+1")
    wait_for("Spam", lambda: probe.state().get("folder") == "SPAM")
    key("g", "shift+3")
    wait_for("Trash", lambda: probe.state().get("folder") == "TRASH")
    key("g", "i")
    wait_for("the Inbox", lambda: probe.state().get("folder") == "INBOX")
    settled_on_inbox(routes)

    step("Settings, then Preferences by keys: the sheet keeps the keys, Escape goes back, then closes")
    key("ctrl+k")
    wait_for("the command palette", lambda: (s := probe.state()) and len(s["routes"]) > routes
             and s["focusRoute"] == len(s["routes"]) - 1)
    type_text("Switch account")
    key("Return")
    wait_for("the settings sheet with the focus", lambda: (s := probe.state()) and len(s["routes"]) > routes
             and s["focusRoute"] == len(s["routes"]) - 1)
    for _ in range(30):
        state = probe.state()
        if state["focus"].endswith("#settings-preferences"):
            break
        if state["focusRoute"] != len(state["routes"]) - 1:
            raise Failure(f"Tab left the settings sheet: {state}")
        key("Tab")
    else:
        raise Failure(f"Tab never reached Preferences: {probe.state()}")
    key("Return")
    wait_for("the Preferences page with the keys", lambda: (s := probe.state()) and s["focusRoute"] == len(s["routes"]) - 1
             and not s["focus"].endswith("#settings-preferences") and s)
    for _ in range(6):
        key("Tab")
        state = probe.state()
        if state["focusRoute"] != len(state["routes"]) - 1:
            raise Failure(f"Tab left the Preferences page: {state}")
    key("Escape")
    wait_for("back on the main page", lambda: (s := probe.state()) and s["focusRoute"] == len(s["routes"]) - 1
             and len(s["routes"]) > routes and s)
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
    session.quit(signal.SIGTERM)
    print("keyboard flow: 1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
