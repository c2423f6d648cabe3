#!/usr/bin/env python3
"""What the user waits for in the interface: Sorvel beside the other WebKitGTK browsers.

Each figure is taken on a fresh profile, with the input sent through XTest
and the screen watched (pixels read back from the X server, polled with a
deadline; no sleep inside a timing):

  - tab click: from the press on a tab (already shown once) until the
    content area shows that tab's page, a page of one colour of its own;
  - restored tab: from the press on a restored tab never shown until its
    page's load event, reported to a loopback server run by this script
    (Sorvel only: the others restore no session of ours);
  - tab strip settled: one tab walks through 100 pages, each of its own
    title; from the load event of the last until the top of the window
    (tabs, titles, address) stops changing;
  - typing: 40 keys sent at once into the address field, from the first
    press until the field shows the text it showed after the same keys in
    an untimed pass (the caret does not blink in these runs);
  - PSS with one tab, 4 s after its load, of the whole process tree, and of
    the program's own process;
  - growth of the program's own process per tab shown: eleven tabs, the
    ten in the background shown one after the other, PSS of the program's
    own process (without its web processes) before and 4 s after, divided
    by ten; and again 15 s after: the engine keeps the picture of a view
    it hid (the content area's size, four bytes a pixel) for about ten
    seconds, so that going back to it shows at once, and drops it then.

One warm-up run comes first and is not counted; the counted runs are
interleaved across browsers. The load average of the machine is printed for
each run: the machine may be shared, and the figures move with it.

GNOME Web (epiphany-browser) and surf take part when installed;
--install-others installs them with apt-get for this comparison only.
"""

import argparse
import http.server
import os
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

try:
    from Xlib import X, XK, display as xdisplay
    from Xlib.ext import xtest
except ImportError:
    # Debian's python3-xlib serves the system's interpreter; another one on
    # the PATH (a virtual environment) may not see it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    sys.exit("interface.py: python3-xlib is missing (scripts/install-deps.sh installs it)")

import startup as base  # noqa: E402

ROOT = os.path.dirname(HERE)

# ---------------------------------------------------------------- pages

COLOUR_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Color {index}</title>
<style>html, body {{ margin: 0; height: 100%; background: #{colour}; }}</style></head>
<body><script>
addEventListener('load', () => {{ fetch('/loaded/{token}/{index}', {{cache: 'no-store'}}).catch(() => {{}}); }});
</script></body></html>
"""

CHAIN_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Paso {index} de {count}</title></head>
<body><h1>Paso {index}</h1><script>
addEventListener('load', () => {{
  fetch('/loaded/{token}/{index}', {{cache: 'no-store'}}).catch(() => {{}}).finally(() => {{
    if ({index} + 1 < {count}) location.href = '/chain/{token}/{next}/{count}';
  }});
}});
</script></body></html>
"""


def colour_of(index):
    """A colour of its own for each page, far from white, grey and the others."""
    palette = [(0xd0, 0x20, 0x20), (0x20, 0x40, 0xd0), (0x20, 0xa0, 0x30), (0xe0, 0x90, 0x10), (0x80, 0x20, 0xb0),
               (0x10, 0xa0, 0xa0), (0xc0, 0x20, 0x90), (0x60, 0x60, 0x10), (0x10, 0x50, 0x60), (0x90, 0x40, 0x20),
               (0x40, 0xc0, 0x90), (0x30, 0x20, 0x60)]
    return palette[index % len(palette)]


def make_handler(beacons, pages=None):
    """`pages` adds pages of other benchmarks: name -> function of the token
    giving the page that /name/token serves."""
    pages = pages or {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def send_text(self, code, body, kind="text/html; charset=utf-8"):
            data = body.encode("utf-8")
            self.send_response(code)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            parts = self.path.split("?")[0].strip("/").split("/")
            if len(parts) == 3 and parts[0] == "colour" and parts[2].isdigit():
                index = int(parts[2])
                colour = "%02x%02x%02x" % colour_of(index)
                self.send_text(200, COLOUR_PAGE.format(token=parts[1], index=index, colour=colour))
            elif len(parts) == 4 and parts[0] == "chain" and parts[2].isdigit() and parts[3].isdigit():
                index, count = int(parts[2]), int(parts[3])
                self.send_text(200, CHAIN_PAGE.format(token=parts[1], index=index, count=count, next=index + 1))
            elif len(parts) == 3 and parts[0] == "loaded" and parts[2].isdigit():
                beacons.record(parts[1], int(parts[2]))
                self.send_text(204, "", "text/plain")
            elif len(parts) == 2 and parts[0] in pages:
                self.send_text(200, pages[parts[0]](parts[1]))
            else:
                self.send_text(404, "<title>404</title>")

    return Handler


class QuietServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A browser closed at the end of a case drops its open requests (its
        # icon's, mostly): nothing to report.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


class PageServer:
    def __init__(self, pages=None):
        self.beacons = base.Beacons()
        self.server = QuietServer(("127.0.0.1", 0), make_handler(self.beacons, pages))
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def colours(self, token, count):
        return [f"http://127.0.0.1:{self.port}/colour/{token}/{i}" for i in range(count)]

    def chain(self, token, count):
        return f"http://127.0.0.1:{self.port}/chain/{token}/0/{count}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- the screen and the input

class Screen:
    """Pixels read back from the X server and input sent through XTest."""

    def __init__(self):
        self.d = xdisplay.Display()
        self.root = self.d.screen().root

    def window_of(self, pids):
        """(x, y, width, height) of the largest mapped top-level window of these processes."""
        found = self.largest_window(pids)
        return found[1] if found else None

    def largest_window(self, pids):
        """(X window, (x, y, width, height)) of the largest mapped top-level window of these processes."""
        atom = self.d.intern_atom("_NET_WM_PID")
        best = None

        def walk(window, depth):
            nonlocal best
            try:
                prop = window.get_full_property(atom, X.AnyPropertyType)
                attrs = window.get_attributes()
            except Exception:
                return
            if prop and prop.value and prop.value[0] in pids and attrs.map_state == X.IsViewable:
                g = window.get_geometry()
                origin = window.translate_coords(self.root, 0, 0)
                rect = (-origin.x, -origin.y, g.width, g.height)
                if not best or rect[2] * rect[3] > best[1][2] * best[1][3]:
                    best = (window, rect)
            if depth < 3:
                try:
                    for child in window.query_tree().children:
                        walk(child, depth + 1)
                except Exception:
                    pass

        walk(self.root, 0)
        return best

    def grab(self, rect):
        x, y, w, h = rect
        return self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def pixel(self, x, y):
        data = self.root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return data[2], data[1], data[0]  # BGRX

    def press(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()
        xtest.fake_input(self.d, X.ButtonPress, 1)
        self.d.sync()
        sent = time.monotonic()
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()
        return sent

    def park_pointer(self):
        """Out of every window: a pointer left over a tab shows its tooltip."""
        screen = self.d.screen()
        xtest.fake_input(self.d, X.MotionNotify, x=screen.width_in_pixels - 1, y=screen.height_in_pixels - 1)
        self.d.sync()

    def keycode(self, name):
        return self.d.keysym_to_keycode(XK.string_to_keysym(name))

    def keys(self, names, modifiers=()):
        """Sends each key once, all at once; returns when the first press went out."""
        mods = [self.keycode(m) for m in modifiers]
        for m in mods:
            xtest.fake_input(self.d, X.KeyPress, m)
        first = None
        for name in names:
            code = self.keycode(name)
            xtest.fake_input(self.d, X.KeyPress, code)
            if first is None:
                self.d.flush()
                first = time.monotonic()
            xtest.fake_input(self.d, X.KeyRelease, code)
        for m in reversed(mods):
            xtest.fake_input(self.d, X.KeyRelease, m)
        self.d.sync()
        return first


def close_to(a, b, tolerance=24):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def poll(condition, timeout, step=0.001):
    """Time at which `condition()` first held, or None at the deadline."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return time.monotonic()
        time.sleep(step)
    return None


def settled(screen, rect, quiet, timeout):
    """Waits until `rect` has not changed for `quiet` seconds; returns (time of its last change, its picture)."""
    last = screen.grab(rect)
    changed = time.monotonic()
    deadline = changed + timeout
    while time.monotonic() < deadline:
        time.sleep(0.005)
        now = screen.grab(rect)
        if now != last:
            last, changed = now, time.monotonic()
        elif time.monotonic() - changed >= quiet:
            return changed, last
    return None, last


# ---------------------------------------------------------------- browsers

class Sorvel(base.Sorvel):
    # Where things are in Sorvel's window, in pixels from its top left.
    tab_y = 18
    band_top, band_height = 40, 40  # the toolbar with the address field
    strip_height = 80  # tabs and toolbar
    next_tab = (["Tab"], ["Control_L"])
    focus_address = (["l"], ["Control_L"])
    restores = True

    def tab_x(self, window, index, count):
        # Tabs share the strip up to their widest; the first starts at its left.
        width = min(220, max(92, (window[2] - 140) // max(count, 1)))
        return 10 + width * index + width // 2

    def command_restoring(self, profile, urls, active):
        argv, env = self.command(profile, [])
        with open(os.path.join(profile, "data", "session.json"), "w") as f:
            f.write('{"tabs": [%s], "active": %d}' % (", ".join('"%s"' % u for u in urls), active))
        return argv, env


class Epiphany(base.Epiphany):
    tab_y = 64
    band_top, band_height = 6, 36  # the header bar holds the address field
    strip_height = 84
    next_tab = (["Page_Down"], ["Control_L"])
    focus_address = (["l"], ["Control_L"])
    restores = False

    def tab_x(self, window, index, count):
        width = window[2] // max(count, 1)
        return width * index + width // 2

    def command_restoring(self, profile, urls, active):
        return None


class Surf(base.Surf):
    next_tab = None
    focus_address = None
    restores = False


# ---------------------------------------------------------------- one launch

class Launch:
    def __init__(self, browser, argv, env_extra, profile):
        self.browser = browser
        home = os.path.join(profile, "home")
        os.makedirs(os.path.join(home, ".config", "gtk-3.0"), exist_ok=True)
        # A blinking caret would keep the field changing for ever.
        with open(os.path.join(home, ".config", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink=false\n")
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
        for name in ("SORVEL_DEBUG", "SORVEL_DEMO", "SORVEL_TEST_FS", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"):
            env.pop(name, None)
        env.update(env_extra)
        self.proc = subprocess.Popen(argv, env=env, cwd=profile, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)

    def window(self, screen, timeout=20):
        found = []

        def seen():
            pids = {pid for pid, _ in base.tree(self.proc.pid)}
            rect = screen.window_of(pids)
            if rect and rect[2] > 200 and rect[3] > 200:
                found.append(rect)
                return True
            return False

        return found[0] if poll(seen, timeout, 0.05) else None

    def own_pss(self):
        fields = {}
        try:
            with open(f"/proc/{self.proc.pid}/smaps_rollup") as f:
                for line in f:
                    key, _, rest = line.partition(":")
                    if rest.strip().endswith("kB"):
                        fields[key] = int(rest.split()[0])
        except OSError:
            return None
        return fields.get("Pss")

    def close(self):
        base.stop(self.proc)


def note(out, key, why):
    """A case that measured nothing says why, instead of leaving a gap in the table."""
    out.setdefault("missed", []).append(f"{key}: {why}")


def content_point(window):
    x, y, w, h = window
    return x + w // 2, y + int(h * 0.65)


def shows(screen, point, index):
    return lambda: close_to(screen.pixel(*point), colour_of(index))


def case_tabs(browser, server, screen, profile, timeout, out):
    """A restored tab's first show (Sorvel), then clicks between two tabs shown once."""
    token = uuid.uuid4().hex[:12]
    urls = server.colours(token, 2)
    restoring = browser.restores and browser.command_restoring(profile, urls, 1)
    argv, env = restoring or browser.command(profile, urls)
    launch = Launch(browser, argv, env, profile)
    try:
        need = 1 if restoring else 2
        if len(server.beacons.wait(token, need, timeout)) < need:
            return
        window = launch.window(screen)
        if not window:
            return
        point = content_point(window)
        if not poll(shows(screen, point, 1), timeout):
            return
        tab = [(window[0] + browser.tab_x(window, i, 2), window[1] + browser.tab_y) for i in range(2)]
        settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
        pressed = screen.press(*tab[0])
        if restoring:
            loaded = server.beacons.wait(token, 2, timeout)
            if 0 in loaded:
                out["restored"].append((loaded[0] - pressed) * 1000)
        if not poll(shows(screen, point, 0), timeout):
            return
        for target in (1, 0, 1, 0):
            settled(screen, (window[0], window[1], window[2], browser.strip_height), 0.3, 5)
            pressed = screen.press(*tab[target])
            shown = poll(shows(screen, point, target), timeout)
            if shown is None:
                return
            out["click"].append((shown - pressed) * 1000)
    finally:
        launch.close()


def case_chain(browser, server, screen, profile, timeout, out, count=100):
    token = uuid.uuid4().hex[:12]
    argv, env = browser.command(profile, [server.chain(token, count)])
    launch = Launch(browser, argv, env, profile)
    try:
        window = launch.window(screen)
        loaded = server.beacons.wait(token, count, timeout * 4)
        if len(loaded) < count or not window:
            return
        last = max(loaded.values())
        changed, _ = settled(screen, (window[0], window[1], window[2], browser.strip_height), 1.0, timeout)
        if changed is not None:
            out["strip"].append(max(0.0, changed - last) * 1000)
    finally:
        launch.close()


def case_keys(browser, server, screen, profile, timeout, out):
    token = uuid.uuid4().hex[:12]
    argv, env = browser.command(profile, server.colours(token, 1))
    launch = Launch(browser, argv, env, profile)
    text = list("abcdefghij" * 4)
    try:
        if not server.beacons.wait(token, 1, timeout):
            return
        window = launch.window(screen)
        if not window or not poll(shows(screen, content_point(window), 0), timeout):
            return
        band = (window[0], window[1] + browser.band_top, window[2], browser.band_height)

        def empty_field():
            screen.keys(*browser.focus_address)
            screen.keys(["BackSpace"])
            return settled(screen, band, 0.5, 10)[1]

        def emptied():
            # The tab's page may show before the interface takes keys (a key
            # that came too early finds no field): the field is empty once
            # emptying it again changes nothing.
            last = empty_field()
            for _ in range(5):
                now = empty_field()
                if now == last:
                    return now
                last = now
            return None

        # The untimed pass tells what the field shows once the keys are in.
        empty = emptied()
        if empty is None:
            return note(out, "keys", "the field never stayed empty")
        screen.keys(text)
        _, typed = settled(screen, band, 0.8, 10)
        if typed == empty:
            return note(out, "keys", "the keys changed nothing")
        if emptied() != empty:
            return note(out, "keys", "the field did not empty again")
        first = screen.keys(text)
        shown = poll(lambda: screen.grab(band) == typed, timeout)
        if shown is None:
            return note(out, "keys", "the timed pass never showed the untimed pass's text")
        out["keys"].append((shown - first) * 1000)
    finally:
        launch.close()


def case_memory(browser, server, screen, profile, timeout, settle, out):
    token = uuid.uuid4().hex[:12]
    argv, env = browser.command(profile, server.colours(token, 1))
    launch = Launch(browser, argv, env, profile)
    try:
        if not server.beacons.wait(token, 1, timeout):
            return
        time.sleep(settle)  # the figure is the one `settle` seconds after the load
        pss, _, _ = base.memory_kib(launch.proc.pid)
        out["pss1"].append(pss)
        own = launch.own_pss()
        if own is not None:
            out["own1"].append(own)
    finally:
        launch.close()


# Seconds after the last tab was shown by which the engine has dropped the
# pictures of the views it hid (it waits about ten).
DROPPED = 15.0


def case_growth(browser, server, screen, profile, timeout, settle, out, shown=10):
    token = uuid.uuid4().hex[:12]
    urls = server.colours(token, shown + 1)
    restoring = browser.restores and browser.command_restoring(profile, urls, shown)
    argv, env = restoring or browser.command(profile, urls)
    launch = Launch(browser, argv, env, profile)
    try:
        need = 1 if restoring else shown + 1
        if len(server.beacons.wait(token, need, timeout)) < need:
            return
        window = launch.window(screen)
        if not window:
            return
        point = content_point(window)
        if not poll(shows(screen, point, shown), timeout):
            return
        time.sleep(settle)
        before = launch.own_pss()
        for index in range(shown):
            screen.keys(*browser.next_tab)
            if not poll(shows(screen, point, index), timeout):
                return
        time.sleep(settle)
        after = launch.own_pss()
        if before is None or after is None:
            return note(out, "growth", "the program's own memory could not be read")
        out["growth"].append((after - before) / shown)
        time.sleep(max(0.0, DROPPED - settle))
        dropped = launch.own_pss()
        if dropped is not None:
            out["dropped"].append((dropped - before) / shown)
    finally:
        launch.close()


# ---------------------------------------------------------------- report

ROWS = [
    ("click on a tab → page shown, ms", "click", "ms"),
    ("100 pages → strip settled, ms", "strip", "ms"),
    ("40 keys → last one shown, ms", "keys", "ms"),
    ("restored tab → its load, ms", "restored", "ms"),
    ("PSS 1 tab, MiB", "pss1", "MiB"),
    ("  of it the program's own, MiB", "own1", "MiB"),
    ("own growth per tab shown, MiB", "growth", "MiB"),
    ("  15 s after, MiB", "dropped", "MiB"),
]


def summary(values, unit):
    if not values:
        return "—"
    m, lo, hi = statistics.median(values), min(values), max(values)
    if unit == "MiB":
        return f"{m / 1024:.1f} ({lo / 1024:.1f}–{hi / 1024:.1f})"
    return f"{m:.0f} ({lo:.0f}–{hi:.0f})"


def install_others():
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    missing = [p for p in ("epiphany-browser", "surf")
               if "install ok installed" not in subprocess.run(["dpkg-query", "-W", "-f=${Status}", p],
                                                               capture_output=True, text=True).stdout]
    if missing:
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", *missing], env=env,
                       check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sorvel", action="append",
                        help="the built Sorvel binary (default build/sorvel); given twice or more, each is"
                             " measured, named after its folder, to compare two builds in one run")
    parser.add_argument("--runs", type=int, default=5, help="counted runs per browser (default 5)")
    parser.add_argument("--settle", type=float, default=4.0, help="seconds from load to a memory reading")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for any one thing")
    parser.add_argument("--only", action="append", help="measure only this browser (Sorvel, epiphany, surf)")
    parser.add_argument("--case", action="append", choices=["tabs", "chain", "keys", "memory", "growth"],
                        help="measure only this case")
    parser.add_argument("--install-others", action="store_true",
                        help="install GNOME Web and surf with apt-get for the comparison")
    args = parser.parse_args()

    if args.install_others:
        install_others()
    binaries = args.sorvel or [os.path.join(ROOT, "build", "sorvel")]
    browsers = [Sorvel(binary) for binary in binaries]
    if len(binaries) > 1:
        for browser, binary in zip(browsers, binaries):
            browser.name = "Sorvel " + os.path.basename(os.path.dirname(os.path.abspath(binary)))
    browsers += [Epiphany(), Surf()]
    if args.only:
        wanted = {w.lower() for w in args.only}
        browsers = [b for b in browsers if b.name.lower() in wanted or type(b).__name__.lower() in wanted
                    or b.name.split()[0].lower() in wanted]
    present = [b for b in browsers if b.available()]
    for b in browsers:
        if b not in present:
            print(f"interface.py: {b.name} is not installed; skipped", file=sys.stderr)
    if not present:
        sys.exit("interface.py: nothing to measure")
    cases = args.case or ["keys", "tabs", "chain", "memory", "growth"]

    display = base.Display()
    bus = base.SessionBus()
    server = PageServer()
    screen = Screen()
    results = {b.name: {key: [] for _, key, _ in ROWS} for b in present}
    loads = []
    try:
        for run in range(args.runs + 1):
            loads.append(os.getloadavg()[0])
            outs = {}
            for browser in present:
                out = outs[browser.name] = results[browser.name] if run > 0 else {key: [] for _, key, _ in ROWS}
                for case in cases:
                    screen.park_pointer()
                    with tempfile.TemporaryDirectory(prefix="sorvel-bench-") as profile:
                        if case == "tabs" and browser.next_tab:
                            case_tabs(browser, server, screen, profile, args.timeout, out)
                        elif case == "chain" and browser.next_tab:
                            case_chain(browser, server, screen, profile, args.timeout, out)
                        elif case == "keys" and browser.focus_address:
                            case_keys(browser, server, screen, profile, args.timeout, out)
                        elif case == "memory":
                            case_memory(browser, server, screen, profile, args.timeout, args.settle, out)
                        elif case == "growth" and browser.next_tab:
                            case_growth(browser, server, screen, profile, args.timeout, args.settle, out)
            label = f"run {run}" if run > 0 else "warm-up"
            print(f"  {label} done, load average {loads[-1]:.1f}", file=sys.stderr)
            for browser in present:
                for why in outs[browser.name].pop("missed", []):
                    print(f"    {browser.name} missed {why}", file=sys.stderr)
    finally:
        server.close()
        bus.close()
        display.close()

    names = [b.name for b in present]
    width = 24
    print(f"\n{args.runs} runs after a warm-up; median (min–max)")
    print(f"{'':<34}" + "".join(f"{n:>{width}}" for n in names))
    for label, key, unit in ROWS:
        print(f"{label:<34}" + "".join(f"{summary(results[n][key], unit):>{width}}" for n in names))
    print("load average (1 min) at the start of each run: " + ", ".join(
        f"{'warm-up' if i == 0 else i}: {load:.1f}" for i, load in enumerate(loads)))


if __name__ == "__main__":
    main()
