#!/usr/bin/env python3
"""Drives the demo's phone form in a real X server, by pointer as a phone user would.

Run under xvfb-run (see tests/CMakeLists.txt). The rows are swiped and tapped
with xdotool's pointer (which is what a Linux phone's touch screen delivers
to the program); after each step the probe and the stand-in must show what
the gesture did.
"""
import os
import signal
import sys
import time

from x11_rig import SERVER_TIMEOUT, DemoSession, Failure, key, step, type_text, wait_for, window_ids, xdotool

DEMO = sys.argv[1]


def drag(x0, y0, x1, y1, steps=12, step_ms=12):
    """A finger drag from (x0, y0) to (x1, y1): press, moves a few ms apart, release."""
    xdotool("mousemove", "--sync", str(x0), str(y0))
    xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        x = x0 + (x1 - x0) * i // steps
        y = y0 + (y1 - y0) * i // steps
        xdotool("mousemove", "--sync", str(x), str(y))
        time.sleep(step_ms / 1000.0)  # the pace of the finger, not a wait for the program
    xdotool("mouseup", "1")


def tap(x, y):
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("click", "1")


def long_press(x, y, seconds=0.8):
    xdotool("mousemove", "--sync", str(x), str(y))
    xdotool("mousedown", "1")
    time.sleep(seconds)  # the finger held down, not a wait for the program
    xdotool("mouseup", "1")


def tap_widget(probe, name):
    w = wait_for(f"the widget {name}", lambda: (r := probe.ask(f"widget {name}")) and "x" in r and r)
    tap(w["x"] + w["width"] // 2, w["y"] + w["height"] // 2)


def back_from_reader(probe, routes, y=None):
    """A swipe to the right, as the reader goes back."""
    reader = probe.ask("widget phone-reader")
    ry = y if y is not None else reader.get("y", 0) + 300
    drag(reader.get("x", 0) + 20, ry, reader.get("x", 0) + 300, ry, steps=10, step_ms=15)
    wait_for("the inbox again", lambda: (s := probe.state()) and len(s["routes"]) == routes)


def plain_row(probe):
    """The first row of three text lines (an invitation row is a card that takes its own taps)."""
    def find():
        for i in range(6):
            r = probe.ask(f"phonerow {i}")
            if "thread" in r and r["height"] < 100:
                return r
        return None
    return wait_for("a plain row", find)


def flow(session):
    probe = session.probe
    step("start: the phone inbox is painted with rows, in a phone-sized window")
    wait_for("the probe socket", lambda: os.path.exists(session.sock), 60)
    row0 = wait_for("the first phone row", lambda: (r := probe.ask("phonerow 0")) and "thread" in r and r, 60)
    ids = wait_for("the mapped window", window_ids, 30)
    if len(ids) != 1:
        raise Failure(f"expected one window, found {ids}")
    window = ids[0]
    xdotool("windowactivate", "--sync", str(window))
    geometry = xdotool("getwindowgeometry", str(window))
    if "390x844" not in geometry:
        raise Failure(f"the phone window is not 390 x 844: {geometry}")
    base = probe.state()
    routes = len(base["routes"])

    step("the today panel: flung up it opens, a tap above it closes it")
    bar = wait_for("the today panel's bar", lambda: (r := probe.ask("widget phone-today-bar")) and "y" in r and r)
    closed_top = bar["y"]
    middle = bar["x"] + bar["width"] // 2
    drag(middle, bar["y"] + 8, middle, bar["y"] - 160, steps=8, step_ms=10)
    opened = wait_for("the bar to rise", lambda: (r := probe.ask("widget phone-today-bar")) and r["y"] < closed_top - 40
                      and r)
    tap(middle, opened["y"] // 2)
    wait_for("the bar back down", lambda: probe.ask("widget phone-today-bar")["y"] == closed_top)
    # The bar is down before the settle ends (320 ms); until then the scrim still takes presses.
    time.sleep(0.4)

    step("a swipe to the left archives the row; the stand-in drops INBOX")
    target = plain_row(probe)
    thread = target["thread"]
    rows = base["rows"]
    y = target["y"] + target["height"] // 2
    drag(target["x"] + target["width"] - 30, y, target["x"] + 20, y)
    wait_for("the row to leave the list", lambda: probe.state()["rows"] == rows - 1)
    wait_for("the swiped thread to lose INBOX on the stand-in",
             lambda: "INBOX" not in probe.ask(f"labels {thread}").get("labels", ["INBOX"]), SERVER_TIMEOUT)

    step("a short swipe slides back and archives nothing")
    target = plain_row(probe)
    rows = probe.state()["rows"]
    y = target["y"] + target["height"] // 2
    drag(target["x"] + 200, y, target["x"] + 150, y, steps=6, step_ms=40)
    time.sleep(0.5)  # the slide back; nothing must happen meanwhile
    if probe.state()["rows"] != rows:
        raise Failure("a short swipe archived a row")

    step("a tap opens the reader; a swipe to the right goes back to the inbox")
    target = plain_row(probe)
    tap(target["x"] + target["width"] // 2, target["y"] + target["height"] // 2)
    wait_for("the phone reader", lambda: probe.state().get("readerThread") == target["thread"])
    reader = probe.ask("widget phone-reader")
    ry = reader.get("y", target["y"]) + 300
    drag(reader.get("x", 0) + 20, ry, reader.get("x", 0) + 300, ry, steps=10, step_ms=15)
    wait_for("the inbox again", lambda: (s := probe.state()) and len(s["routes"]) == routes and s["active"])

    step("the label picker: a bottom sheet from More; a label tapped reaches the stand-in")
    target = plain_row(probe)
    tap(target["x"] + target["width"] // 2, target["y"] + target["height"] // 2)
    wait_for("the phone reader", lambda: probe.state().get("readerThread") == target["thread"])
    tap_widget(probe, "phone-reader-menu")
    labels = wait_for("the menu's Labels row", lambda: (r := probe.ask("menurow Labels")) and "x" in r and r)
    tap(labels["x"] + labels["width"] // 2, labels["y"] + labels["height"] // 2)

    sheet = wait_for("the label picker", lambda: (r := probe.ask("widget label-picker")) and "x" in r and r)
    if sheet["width"] != 390 or sheet["y"] + sheet["height"] < 844 - 60:
        raise Failure(f"the label picker is not a sheet along the bottom: {sheet}")
    # The demo's accounts have no labels of their own yet: one is made from the field.
    empty = wait_for("the empty text", lambda: (r := probe.ask("widget label-empty")) and "x" in r and r)
    if (empty["x"] < sheet["x"] or empty["x"] + empty["width"] > sheet["x"] + sheet["width"]
            or empty["y"] + empty["height"] > sheet["y"] + sheet["height"]):
        raise Failure(f"the empty text runs off the screen: {empty}")
    name = f"Phone {os.getpid()}"
    type_text(name)
    row = wait_for("the create row", lambda: (r := probe.ask("labelrow 0")) and "title" in r and name in r["title"] and r)
    tap(row["x"] + 60, row["y"] + row["height"] // 2)
    wait_for(f"the label {name} on the thread on the stand-in",
             lambda: name in probe.ask(f"labels {target['thread']}").get("names", []), SERVER_TIMEOUT)
    tap(sheet["x"] + sheet["width"] // 2, sheet["y"] - 150)  # the barrier above the sheet closes it
    wait_for("the label picker gone", lambda: "error" in probe.ask("widget label-picker"))
    reader = probe.ask("widget phone-reader")
    ry = reader.get("y", target["y"]) + 300
    drag(reader.get("x", 0) + 20, ry, reader.get("x", 0) + 300, ry, steps=10, step_ms=15)
    wait_for("the inbox again", lambda: (s := probe.state()) and len(s["routes"]) == routes and s["active"])

    step("the reply page: a reply typed and sent from it reaches the stand-in")
    target = plain_row(probe)
    tap(target["x"] + target["width"] // 2, target["y"] + target["height"] // 2)
    wait_for("the phone reader", lambda: probe.state().get("readerThread") == target["thread"])
    tap_widget(probe, "phone-reader-reply")
    wait_for("the reply page", lambda: "error" not in probe.ask("widget phone-reply-page"))
    tap_widget(probe, "desktop-inline-reply-field")
    words = f"Replied on the phone {os.getpid()}"
    type_text(words)
    account = probe.ask(f"labels {target['thread']}")["account"]
    before = probe.ask(f"sent {account}").get("subjects", [])
    tap_widget(probe, "desktop-inline-reply-send")
    wait_for("the reply to the thread on the stand-in",
             lambda: len(sent := probe.ask(f"sent {account}").get("subjects", [])) > len(before)
             and any(target["subject"] in subject for subject in sent[len(before):] + sent), SERVER_TIMEOUT)
    wait_for("the reply page gone", lambda: "error" in probe.ask("widget phone-reply-page"))

    step("a drag over a mail page scrolls the reader and selects nothing")
    back_from_reader(probe, routes)
    body = reader = None
    for row in range(8):
        target = wait_for(f"row {row}", lambda: (r := probe.ask(f"phonerow {row}")) and ("thread" in r or "error" in r) and r)
        if "thread" not in target or target["height"] >= 100:
            continue
        if target["y"] + target["height"] > 844 - 120:
            break  # the rest lie under the bars
        tap(target["x"] + target["width"] // 2, target["y"] + target["height"] // 2)
        wait_for("the phone reader", lambda: probe.state().get("readerThread") == target["thread"])
        time.sleep(1.5)  # the pages load and lay out
        body = probe.ask("webbody")
        reader = probe.ask("widget phone-reader")
        if "x" in body and reader.get("scrollMax", 0) > 150:
            break
        body = None
        back_from_reader(probe, routes)
    if not body:
        raise Failure("no thread of the first rows shows a mail page in a reader that scrolls")

    def on_page():
        """The middle of the page's visible part."""
        page = probe.ask("webbody")
        top = max(page["y"], reader["y"])
        bottom = min(page["y"] + page["height"], reader["y"] + reader["height"])
        if bottom - top < 20:
            raise Failure(f"too little of the mail page is on screen: {page} in {reader}")
        return page["x"] + page["width"] // 2, (top + bottom) // 2

    x, y0 = on_page()
    upwards = reader["scroll"] < reader["scrollMax"] // 2
    y1 = y0 - 150 if upwards else y0 + 150
    drag(x, y0, x, y1, steps=10, step_ms=40)
    moved = wait_for("the reader to scroll",
                     lambda: (r := probe.ask("widget phone-reader")) and abs(r["scroll"] - reader["scroll"]) >= 100 and r)
    if (moved["scroll"] > reader["scroll"]) != upwards:
        raise Failure(f"the reader scrolled the wrong way: {reader['scroll']} to {moved['scroll']}")
    selected = probe.ask("webbody").get("selected", "")
    if selected:
        raise Failure(f"the drag selected text in the mail page: {selected!r}")
    step("the swipe back from over the page still goes back")
    back_from_reader(probe, routes, on_page()[1])

    step("a long sheet: at 360 x 640 the Preferences page scrolls under a finger")
    xdotool("windowsize", "--sync", str(window), "360", "640")
    time.sleep(0.5)  # the inbox lays out again
    # A tap moves on to the next account; held, the button opens the settings.
    account_button = wait_for("the account button", lambda: (r := probe.ask("widget phone-account-button")) and "x" in r and r)
    long_press(account_button["x"] + account_button["width"] // 2, account_button["y"] + account_button["height"] // 2)
    time.sleep(0.5)  # the sheet rises
    tap_widget(probe, "settings-preferences")
    time.sleep(0.5)  # the page slides in
    sheet = wait_for("the Preferences page", lambda: (r := probe.ask("widget settings-scroll")) and "scrollMax" in r and r)
    if sheet["scrollMax"] <= 0:
        raise Failure(f"the Preferences page does not run past the sheet: {sheet}")
    x = sheet["x"] + sheet["width"] // 2
    y0 = sheet["y"] + sheet["height"] * 3 // 4
    drag(x, y0, x, y0 - 150, steps=10, step_ms=40)
    def card_shown():
        card = probe.ask("widget phone-reader-action-settings")
        page = probe.ask("widget settings-scroll")
        return "y" in card and page["scroll"] > 0 and card["y"] + card["height"] <= page["y"] + page["height"]
    wait_for("the Email actions card all on screen", card_shown)
    key("Escape")
    time.sleep(0.4)
    key("Escape")
    wait_for("the inbox again", lambda: (s := probe.state()) and len(s["routes"]) == routes)
    xdotool("windowsize", "--sync", str(window), "390", "844")
    time.sleep(0.5)

    step("the calendar's day grid scrolls under a finger")
    tap_widget(probe, "phone-calendar-button")
    grid = wait_for("the day grid",
                    lambda: (r := probe.ask("widget time-grid-scroll")) and r.get("scrollMax", 0) > 150 and r)
    x = grid["x"] + grid["width"] // 2
    upwards = grid["scroll"] < grid["scrollMax"] // 2
    middle = grid["y"] + grid["height"] // 2
    y0, y1 = (middle + 75, middle - 75) if upwards else (middle - 75, middle + 75)
    drag(x, y0, x, y1, steps=10, step_ms=40)
    moved = wait_for("the hours to scroll",
                     lambda: (r := probe.ask("widget time-grid-scroll")) and abs(r["scroll"] - grid["scroll"]) >= 100 and r)
    if (moved["scroll"] > grid["scroll"]) != upwards:
        raise Failure(f"the hours scrolled the wrong way: {grid['scroll']} to {moved['scroll']}")

    step("the window was made once")
    final = probe.state()
    if window_ids() != [window] or final["windowIdChanges"] != 0:
        raise Failure(f"the window was made again: {final}")

    step("quit")
    session.quit(signal.SIGTERM)
    print("phone flow: 1 passed, 0 failed")
    return 0


def main():
    session = DemoSession(DEMO, "--phone")
    with session:
        try:
            return flow(session)
        except Failure as failure:
            print(f"FAIL: {failure}", flush=True)
            session.report()
            return 1


if __name__ == "__main__":
    sys.exit(main())
