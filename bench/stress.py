#!/usr/bin/env python3
"""The interface under load: a slow disk, big libraries, a busy page.

Each figure is taken on the real program, on a fresh profile, with the input
sent through XTest and the screen watched (pixels read back from the X
server, polled with a deadline; no sleep inside a timing):

  - slow disk: every fsync and fdatasync of the program waits 300 ms (the
    test shim libsorvel_slow_fsync.so, LD_PRELOAD); an address is typed and
    Ctrl+T pressed 100 ms after its Return; from the Ctrl+T until the second
    tab is drawn in the strip. After a normal exit (the window closed) the
    stores must hold both tabs and both visits: the row counts the runs
    where they did;
  - 50 000 bookmarks: from the press on the menu's "Marcadores" until the
    section's first row is drawn; from the press on that row's delete button
    until the row shows the next bookmark; a press on the other tab while the
    section is open until that tab's page is drawn;
  - 100 000 bookmarks: a press on a tab 50 ms after the press on the menu's
    "Configuración", until that tab's page is drawn ("during"), whether the
    settings tab came all the same, and a press on a tab once the settings
    page has settled ("after"); both tabs are shown once before;
  - 1 000 visits of 5 000-character titles and a page that retitles itself
    every 20 ms: from the press on the menu button until the menu is drawn,
    and the CPU the program's own process uses over 10 s (from
    /proc/PID/stat), the menu closed, as a percentage of one core.

One warm-up run comes first and is not counted; five runs follow. Medians
and ranges are printed beside the goal of each figure, with the load
average of the machine at the start of each run: the machine may be shared,
and the figures move with it.

The screen, the input, the launch and the polling come from interface.py
and startup.py (imported, not copied).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import interface as ui  # noqa: E402  (re-executes under /usr/bin/python3 when Xlib is missing)
import startup as base  # noqa: E402

ROOT = os.path.dirname(HERE)

# ---------------------------------------------------------------- pages

RETITLE_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Vuelta 0</title>
<style>html, body {{ margin: 0; height: 100%; background: #{colour}; }}</style></head>
<body><script>
let n = 0;
setInterval(() => {{ document.title = 'Vuelta ' + (++n); }}, 20);
addEventListener('load', () => {{ fetch('/loaded/{token}/0', {{cache: 'no-store'}}).catch(() => {{}}); }});
</script></body></html>
"""


class PageServer(ui.PageServer):
    def __init__(self):
        colour = "%02x%02x%02x" % ui.colour_of(0)
        super().__init__({"retitle": lambda token: RETITLE_PAGE.format(token=token, colour=colour)})

    def colour(self, token, index):
        return f"http://127.0.0.1:{self.port}/colour/{token}/{index}"

    def retitle(self, token):
        return f"http://127.0.0.1:{self.port}/retitle/{token}"


# ---------------------------------------------------------------- the program's window

# Where things are in Sorvel's window, in pixels from its top left (as the
# end-to-end tests of the library find them).
TOOLBAR_Y = 58
MENU_BUTTON_FROM_RIGHT = 25
MENU_ITEM_FROM_RIGHT = 228
MENU_BORDER_FROM_RIGHT = 328  # the panel's left border line
MENU_BOOKMARKS_Y = 243
MENU_SETTINGS_Y = 485
SECTION_TOP = 100  # the settings page's rows lie below it, right of its navigation
SECTION_LEFT = 240


class Sorvel(ui.Sorvel):
    pass


def window_id(screen, pids):
    """The X id of the largest mapped top-level window of these processes."""
    found = screen.largest_window(pids)
    return found[0].id if found else None


def first_page_shown(launch, screen, server, token, timeout):
    """The window, once its first page has loaded and is drawn; None if it never is."""
    window = launch.window(screen)
    if not window or not server.beacons.wait(token, 1, timeout):
        return None
    if not ui.poll(ui.shows(screen, ui.content_point(window), 0), timeout):
        return None
    return window


def close_window(launch, screen, timeout):
    """Closes the window as the window manager's close does; True when the program then ended by itself."""
    pids = {pid for pid, _ in base.tree(launch.proc.pid)}
    wid = window_id(screen, pids)
    if wid is None:
        return False
    subprocess.run(["wmctrl", "-i", "-c", hex(wid)], check=False)
    try:
        return launch.proc.wait(timeout) == 0
    except subprocess.TimeoutExpired:
        return False


def start(browser, profile, urls, stores, env_extra=None):
    argv, env = browser.command(profile, urls)
    for name, text in stores.items():
        with open(os.path.join(profile, "data", name), "w") as f:
            f.write(text)
    env.update(env_extra or {})
    return ui.Launch(browser, argv, env, profile)


def tab_point(browser, window, index, count):
    return window[0] + browser.tab_x(window, index, count), window[1] + browser.tab_y


def changed_from(screen, rect):
    before = screen.grab(rect)
    return lambda: screen.grab(rect) != before


def first_delete(screen, window):
    """The topmost point of the danger colour in the settings section (its first row's delete button)."""
    x0, y0 = window[0] + SECTION_LEFT, window[1] + SECTION_TOP
    w, h = window[2] - SECTION_LEFT, min(400, window[3] - SECTION_TOP)
    data = screen.grab((x0, y0, w, h))
    for y in range(0, h, 2):
        row = data[y * w * 4:(y + 1) * w * 4]
        for x in range(0, w, 2):
            b, g, r = row[x * 4], row[x * 4 + 1], row[x * 4 + 2]
            if r > 170 and g < 90 and b < 90:
                return x0 + x, y0 + y + 3
    return None


def ink(data):
    """Where a picture is dark (text), as a set of pixel offsets."""
    return {i for i in range(0, len(data), 4) if data[i] + data[i + 1] + data[i + 2] < 300}


def note(case, what):
    print(f"  {case}: {what}", file=sys.stderr)


def menu_open(screen, window):
    """A test that the menu panel is drawn: its left border crosses a point that the page showed before."""
    point = (window[0] + window[2] - MENU_BORDER_FROM_RIGHT, window[1] + 400)
    under = screen.pixel(*point)
    return lambda: screen.pixel(*point) != under


def menu_item(screen, window, y, timeout):
    """Opens the menu and presses its item at height `y`; the time of that press, None when the menu did not open."""
    opened = menu_open(screen, window)
    screen.press(window[0] + window[2] - MENU_BUTTON_FROM_RIGHT, window[1] + TOOLBAR_Y)
    if ui.poll(opened, timeout) is None:
        return None
    return screen.press(window[0] + window[2] - MENU_ITEM_FROM_RIGHT, window[1] + y)


def bookmarks_json(count):
    return json.dumps([{"title": f"Marcador {i}", "url": f"https://m{i}.test/", "folder": ""} for i in range(count)])


# ---------------------------------------------------------------- cases

def case_slow_disk(browser, server, screen, profile, timeout, shim, out):
    token = uuid.uuid4().hex[:12]
    home, other = server.colour(token, 0), server.colour(token, 1)
    env = {"LD_PRELOAD": shim, "SORVEL_TEST_FSYNC_DELAY_MS": "300",
           "SORVEL_TEST_FSYNC_LOG": os.path.join(profile, "fsyncs.txt")}
    launch = start(browser, profile, [], {"settings.json": json.dumps({"home": home})}, env)
    try:
        window = first_page_shown(launch, screen, server, token, timeout)
        if not window:
            return
        ui.settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
        # The field takes the keyboard: its text selected, its ring drawn.
        band = (window[0], window[1] + browser.band_top, window[2], browser.band_height)
        focused = changed_from(screen, band)
        screen.keys(["l"], ["Control_L"])
        if ui.poll(focused, timeout) is None:
            return note("slow disk", "the address field did not take the keyboard")
        ui.settled(screen, band, 0.3, 5)
        subprocess.run(["xdotool", "type", "--delay", "20", other], check=False)
        screen.keys(["Return"])
        time.sleep(0.1)  # the case: Ctrl+T comes 100 ms after the navigation
        x, y = tab_point(browser, window, 1, 2)
        drawn = changed_from(screen, (x - 40, y - 8, 80, 16))
        pressed = screen.keys(["t"], ["Control_L"])
        shown = ui.poll(drawn, timeout)
        if shown is None:
            return
        out["ctrl_t"].append((shown - pressed) * 1000)
        # Both pages loaded, then a normal exit: the stores hold the model.
        server.beacons.wait(token, 2, timeout)
        ok = close_window(launch, screen, 30)
        if not ok:
            note("slow disk", "the program did not end by itself with 0")
        session = read_json(profile, "session.json") or {}
        history = read_json(profile, "history.json") or []
        visited = {entry.get("url") for entry in history if isinstance(entry, dict)}
        ok = ok and session.get("tabs") == [other, home] and session.get("active") == 1 and {home, other} <= visited
        if not ok:
            note("slow disk", f"stores at exit: session {session}, visits {sorted(visited)}")
        out["stores"].append(1 if ok else 0)
    finally:
        launch.close()


def read_json(profile, name):
    try:
        with open(os.path.join(profile, "data", name)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def case_fifty_thousand(browser, server, screen, profile, timeout, out):
    token = uuid.uuid4().hex[:12]
    # Blue: the first row is found by the red of its delete button.
    home = server.colour(token, 1)
    launch = start(browser, profile, [], {"settings.json": json.dumps({"home": home}),
                                         "bookmarks.json": bookmarks_json(50000)})
    try:
        window = launch.window(screen)
        if not window or not server.beacons.wait(token, 1, timeout):
            return
        point = ui.content_point(window)
        if not ui.poll(ui.shows(screen, point, 1), timeout):
            return
        ui.settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
        pressed = menu_item(screen, window, MENU_BOOKMARKS_Y, timeout)
        if pressed is None:
            return
        found = []
        shown = ui.poll(lambda: bool(found.append(first_delete(screen, window)) or found[-1]), timeout)
        if shown is None:
            return
        out["rows"].append((shown - pressed) * 1000)
        ui.settled(screen, window, 0.5, 10)
        dx, dy = found[-1]
        # The row's text, as its dark pixels: the pointer's hover tints the row's background only.
        row = (window[0] + SECTION_LEFT, dy - 14, dx - window[0] - SECTION_LEFT - 8, 28)
        before = ink(screen.grab(row))
        pressed = screen.press(dx, dy)
        shown = ui.poll(lambda: ink(screen.grab(row)) != before, timeout)
        if shown is None:
            return
        out["delete"].append((shown - pressed) * 1000)
        # The other tab, pressed while the section is open, and back.
        for _ in range(3):
            ui.settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
            pressed = screen.press(*tab_point(browser, window, 0, 2))
            shown = ui.poll(ui.shows(screen, point, 1), timeout)
            if shown is None:
                return
            out["click50"].append((shown - pressed) * 1000)
            ui.settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
            screen.press(*tab_point(browser, window, 1, 2))
            if ui.poll(lambda: not ui.close_to(screen.pixel(*point), ui.colour_of(1)), timeout) is None:
                return
            ui.settled(screen, window, 0.3, 10)
    finally:
        launch.close()


def case_hundred_thousand(browser, server, screen, profile, timeout, out):
    token = uuid.uuid4().hex[:12]
    urls = [server.colour(token, 0), server.colour(token, 1)]
    launch = start(browser, profile, urls, {"bookmarks.json": bookmarks_json(100000)})
    try:
        window = launch.window(screen)
        # The last address is the tab shown; the first loads when it is first shown.
        if not window or not server.beacons.wait(token, 1, timeout):
            return note("100 000", "no page loaded")
        point = ui.content_point(window)
        if not ui.poll(ui.shows(screen, point, 1), timeout):
            return note("100 000", "the second page is not shown")
        # Each tab shown once: what is timed is a switch, not a first load.
        for index in (0, 1):
            ui.settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
            screen.press(*tab_point(browser, window, index, 2))
            if not ui.poll(ui.shows(screen, point, index), timeout):
                return note("100 000", f"page {index} is not shown")
        ui.settled(screen, window, 0.5, 10)
        x, y = tab_point(browser, window, 2, 3)
        slot = (x - 40, y - 8, 80, 16)
        empty_slot = screen.grab(slot)
        opened = menu_item(screen, window, MENU_SETTINGS_Y, timeout)
        if opened is None:
            return note("100 000", "the menu did not open")
        # The first tab pressed while the settings tab comes up with its lists.
        while time.monotonic() < opened + 0.05:
            time.sleep(0.002)
        pressed = screen.press(*tab_point(browser, window, 0, 3))
        shown = ui.poll(ui.shows(screen, point, 0), timeout)
        if shown is None:
            return note("100 000", "the first tab did not show during the opening")
        out["during"].append((shown - pressed) * 1000)
        # Back to the settings tab; once it has settled, the second tab. The
        # menu's choice may have been lost to the press that followed it: then
        # the menu opens the settings page once more, with no press after it.
        ui.settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
        kept = screen.grab(slot) != empty_slot
        out["kept"].append(1 if kept else 0)
        if kept:
            screen.press(*tab_point(browser, window, 2, 3))
        elif menu_item(screen, window, MENU_SETTINGS_Y, timeout) is None:
            return note("100 000", "the menu did not open again")
        if ui.poll(lambda: not ui.close_to(screen.pixel(*point), ui.colour_of(0)), timeout) is None:
            return note("100 000", "the settings tab did not show again")
        ui.settled(screen, window, 0.5, 10)
        pressed = screen.press(*tab_point(browser, window, 1, 3))
        shown = ui.poll(ui.shows(screen, point, 1), timeout)
        if shown is None:
            return note("100 000", "the second tab did not show after")
        out["after"].append((shown - pressed) * 1000)
    finally:
        launch.close()


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def case_busy_page(browser, server, screen, profile, timeout, out, seconds=10.0):
    token = uuid.uuid4().hex[:12]
    now = int(time.time())
    history = [{"url": f"https://visita{i}.test/", "title": ("Visita %d " % i).ljust(5000, "x"), "ts": now - i}
               for i in range(1000)]
    launch = start(browser, profile, [], {"settings.json": json.dumps({"home": server.retitle(token)}),
                                         "history.json": json.dumps(history)})
    try:
        window = first_page_shown(launch, screen, server, token, timeout)
        if not window:
            return
        time.sleep(1.0)  # the retitling under way; untimed
        for _ in range(3):
            opened = menu_open(screen, window)
            pressed = screen.press(window[0] + window[2] - MENU_BUTTON_FROM_RIGHT, window[1] + TOOLBAR_Y)
            shown = ui.poll(opened, timeout)
            if shown is None:
                return
            out["menu"].append((shown - pressed) * 1000)
            screen.park_pointer()
            closed = menu_open(screen, window)
            screen.keys(["Escape"])
            if ui.poll(closed, timeout) is None:
                return
            time.sleep(0.3)
        hz = os.sysconf("SC_CLK_TCK")
        start_ticks, start_time = cpu_ticks(launch.proc.pid), time.monotonic()
        time.sleep(seconds)
        used = (cpu_ticks(launch.proc.pid) - start_ticks) / hz
        out["cpu"].append(100.0 * used / (time.monotonic() - start_time))
    finally:
        launch.close()


# ---------------------------------------------------------------- report

ROWS = [
    ("slow disk: Ctrl+T → tab drawn, ms", "ctrl_t", "ms", "< 250"),
    ("slow disk: stores = model at exit", "stores", "ok", "every run"),
    ("50 000: Marcadores → first row, ms", "rows", "ms", "< 1000"),
    ("50 000: delete → shown, ms", "delete", "ms", "< 100"),
    ("50 000: tab click, section open, ms", "click50", "ms", "< 100"),
    ("100 000: tab click opening Config., ms", "during", "ms", "responsive"),
    ("100 000: Config. opened despite the click", "kept", "ok", "every run"),
    ("100 000: tab click after, ms", "after", "ms", "responsive"),
    ("busy page: menu → drawn, ms", "menu", "ms", "< 200"),
    ("busy page: program CPU over 10 s, %", "cpu", "%", "< 30"),
]

CASES = ["slow-disk", "fifty", "hundred", "busy"]


def summary(values, unit):
    if not values:
        return "—"
    if unit == "ok":
        return f"{sum(values)} of {len(values)}"
    m, lo, hi = statistics.median(values), min(values), max(values)
    if unit == "%":
        return f"{m:.1f} ({lo:.1f}–{hi:.1f})"
    return f"{m:.0f} ({lo:.0f}–{hi:.0f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sorvel", default=os.path.join(ROOT, "build", "sorvel"), help="the built Sorvel binary")
    parser.add_argument("--shim", default=None,
                        help="the slow-fsync library (default: libsorvel_slow_fsync.so in the binary's tests folder)")
    parser.add_argument("--runs", type=int, default=5, help="counted runs (default 5)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for any one thing")
    parser.add_argument("--case", action="append", choices=CASES, help="measure only this case")
    args = parser.parse_args()

    browser = Sorvel(args.sorvel)
    if not browser.available():
        sys.exit(f"stress.py: no program at {args.sorvel}")
    shim = args.shim or os.path.join(os.path.dirname(os.path.abspath(args.sorvel)), "tests", "libsorvel_slow_fsync.so")
    cases = args.case or CASES
    if "slow-disk" in cases and not os.path.exists(shim):
        print(f"stress.py: no {shim}; the slow disk is not measured", file=sys.stderr)
        cases = [c for c in cases if c != "slow-disk"]

    display = base.Display()
    bus = base.SessionBus()
    server = PageServer()
    screen = ui.Screen()
    results = {key: [] for _, key, _, _ in ROWS}
    loads = []
    try:
        for run in range(args.runs + 1):
            loads.append(os.getloadavg()[0])
            out = results if run > 0 else {key: [] for _, key, _, _ in ROWS}
            for case in cases:
                screen.park_pointer()
                with tempfile.TemporaryDirectory(prefix="sorvel-stress-") as profile:
                    if case == "slow-disk":
                        case_slow_disk(browser, server, screen, profile, args.timeout, shim, out)
                    elif case == "fifty":
                        case_fifty_thousand(browser, server, screen, profile, args.timeout, out)
                    elif case == "hundred":
                        case_hundred_thousand(browser, server, screen, profile, args.timeout, out)
                    elif case == "busy":
                        case_busy_page(browser, server, screen, profile, args.timeout, out)
            label = f"run {run}" if run > 0 else "warm-up"
            print(f"  {label} done, load average {loads[-1]:.1f}", file=sys.stderr)
    finally:
        server.close()
        bus.close()
        display.close()

    print(f"\n{args.runs} runs after a warm-up; median (min–max)")
    print(f"{'figure':<40}{'median (range)':>22}{'goal':>14}")
    for label, key, unit, goal in ROWS:
        print(f"{label:<40}{summary(results[key], unit):>22}{goal:>14}")
    print("load average (1 min) at the start of each run: " + ", ".join(
        f"{'warm-up' if i == 0 else i}: {load:.1f}" for i, load in enumerate(loads)))


if __name__ == "__main__":
    main()
