#!/usr/bin/env python3
"""Launch time and memory of Sorvel beside the other WebKitGTK browsers.

For each browser and each run, on a fresh profile:
  - launch: time from starting the program to the load event of the first
    page, which the page reports by calling back to a loopback HTTP server
    run by this script, and with ten addresses to the load event of the last;
  - memory: the proportional set size (PSS, from /proc/*/smaps_rollup) of the
    program's whole process tree, a few seconds after its pages have loaded,
    with one tab and with ten tabs; beside it the tree's dirty private memory,
    which other programs on the machine do not move.

One warm-up run per browser comes first and is not counted; the counted runs
are interleaved across browsers, so that a drifting machine favours none.
Sorvel runs as a portable copy of the built binary (portable.txt beside it),
with its addresses on the command line, as GNOME Web (epiphany) gets them; surf opens one window a page, so it has no ten-tab
figure. Browsers that are not installed are skipped.

Without DISPLAY the script starts its own Xvfb and openbox; it always starts
one session bus that every run shares.
"""

import argparse
import http.server
import json
import os
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- page server

class Beacons:
    """Which pages of which run have fired their load event, and when."""

    def __init__(self):
        self.lock = threading.Condition()
        self.hits = {}  # run token -> {page index: monotonic time}

    def record(self, token, index):
        with self.lock:
            self.hits.setdefault(token, {}).setdefault(index, time.monotonic())
            self.lock.notify_all()

    def wait(self, token, count, timeout):
        """Waits until `count` pages of the run have loaded; returns their times."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.hits.get(token, {})) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            return dict(self.hits.get(token, {}))


PAGE = """<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Página {index}</title>
<style>body {{ font: 16px sans-serif; margin: 2em; }}</style></head>
<body><h1>Página de prueba {index}</h1>
<p>Una página local pequeña; su evento load avisa al servidor de medida.</p>
<script>
addEventListener('load', () => {{
  fetch('/loaded/{token}/{index}', {{cache: 'no-store'}}).catch(() => {{}});
}});
</script></body></html>
"""


def make_handler(beacons):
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
            if len(parts) == 3 and parts[0] == "page" and parts[2].isdigit():
                self.send_text(200, PAGE.format(token=parts[1], index=int(parts[2])))
            elif len(parts) == 3 and parts[0] == "loaded" and parts[2].isdigit():
                beacons.record(parts[1], int(parts[2]))
                self.send_text(204, "", "text/plain")
            else:
                self.send_text(404, "<title>404</title>")

    return Handler


class PageServer:
    def __init__(self):
        self.beacons = Beacons()
        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), make_handler(self.beacons))
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def urls(self, token, count):
        return [f"http://127.0.0.1:{self.port}/page/{token}/{i}" for i in range(count)]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- display

class Display:
    """The caller's display, or an Xvfb with openbox of our own."""

    def __init__(self):
        self.procs = []
        if os.environ.get("DISPLAY"):
            self.name = os.environ["DISPLAY"]
            return
        if not shutil.which("Xvfb"):
            sys.exit("startup.py: no DISPLAY and no Xvfb")
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        self.procs.append(xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.close()
            sys.exit("startup.py: Xvfb did not report a display number")
        self.name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.name
        os.environ["GDK_BACKEND"] = "x11"
        os.environ.pop("WAYLAND_DISPLAY", None)
        if shutil.which("openbox"):
            self.procs.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                               start_new_session=True))
            time.sleep(1.0)  # let the window manager take the screen before the first program maps

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class SessionBus:
    """One session bus for the whole measurement, as a desktop has.

    Without a bus GTK starts one on the display, with the accessibility bus,
    and both outlive the program: the runs after the first would find them
    and run differently. A bus per run instead would make every launch pay
    for starting the desktop's services anew. Every program of every run
    gets this one."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        address = self.proc.stdout.readline().decode().strip()
        if not address:
            self.close()
            sys.exit("startup.py: dbus-daemon gave no address")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# ---------------------------------------------------------------- processes

def process_table():
    """pid -> (parent pid, command name) of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may itself hold spaces or parentheses.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        table[int(entry)] = (int(fields[1]), name)
    return table


def tree(root):
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            found.append(pid)
        todo.extend(children.get(pid, []))
    return [(pid, table[pid][1]) for pid in found]


# Services a program starts on the bus are the desktop's; none of them is a
# child of the program, so none is counted.
NOT_COUNTED = {"dbus-daemon"}


def memory_kib(root):
    """(PSS, private dirty, per-process PSS) of the tree, in KiB.

    PSS splits each shared page among all the processes of the machine that
    map it, so it also moves with whatever else runs: another WebKitGTK
    program shares the engine's libraries, and a library page that nothing
    else maps counts whole. So does any count of clean private pages. The
    dirty private pages (heaps, caches, the libraries' relocations) are the
    program's own whatever else runs: they are printed beside PSS for a busy
    machine."""
    pss, uss, parts = 0, 0, []
    for pid, name in tree(root):
        if name in NOT_COUNTED:
            continue
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = {}
                for line in f:
                    key, _, rest = line.partition(":")
                    if rest.strip().endswith("kB"):
                        fields[key] = int(rest.split()[0])
        except OSError:
            continue  # a process that ended meanwhile
        pss += fields.get("Pss", 0)
        uss += fields.get("Private_Dirty", 0)
        parts.append((name, fields.get("Pss", 0)))
    return pss, uss, parts


def stop(proc):
    pids = [pid for pid, _ in tree(proc.pid)]
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            proc.wait(3)
        except subprocess.TimeoutExpired:
            pass
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and not zombie(pid) for pid in pids):
            time.sleep(0.05)
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# ---------------------------------------------------------------- browsers

class Browser:
    name = ""
    max_tabs = 10

    def available(self):
        return False

    def command(self, profile, urls):
        """(argv, extra environment) for a run on a fresh `profile` folder."""
        raise NotImplementedError


class Sorvel(Browser):
    name = "Sorvel"

    def __init__(self, binary):
        self.binary = binary

    def available(self):
        return os.access(self.binary, os.X_OK)

    def command(self, profile, urls):
        program = os.path.join(profile, "sorvel")
        shutil.copy2(self.binary, program)
        open(os.path.join(profile, "portable.txt"), "w").close()
        os.makedirs(os.path.join(profile, "data"))
        # The addresses on the command line, as GNOME Web gets them: a restored
        # session would load only its active tab until the others are chosen.
        return [program] + list(urls), {}


class Epiphany(Browser):
    name = "GNOME Web"

    def available(self):
        return shutil.which("epiphany") is not None

    def command(self, profile, urls):
        env = {}
        if os.geteuid() == 0:
            # Its sandboxed web process does not start under root.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        return ["epiphany", f"--profile={os.path.join(profile, 'epiphany')}", *urls], env


class Surf(Browser):
    name = "surf"
    max_tabs = 1  # one window a page

    def available(self):
        return shutil.which("surf") is not None

    def command(self, profile, urls):
        return ["surf", *urls], {}


def run_once(browser, server, tabs, settle, timeout, verbose):
    """One run: returns (first page loaded ms or None, last page loaded ms or None,
    (PSS, private dirty) KiB or None, pages loaded)."""
    token = uuid.uuid4().hex[:12]
    urls = server.urls(token, tabs)
    with tempfile.TemporaryDirectory(prefix="sorvel-bench-") as profile:
        home = os.path.join(profile, "home")
        os.makedirs(home)
        argv, extra = browser.command(profile, urls)
        env = dict(os.environ)
        # Every program gets an empty home of its own: no earlier cache,
        # cookies or settings take part.
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
        for name in ("SORVEL_DEBUG", "SORVEL_DEMO", "SORVEL_TEST_FS", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"):
            env.pop(name, None)
        env.update(extra)
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, cwd=profile, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            hits = server.beacons.wait(token, tabs, timeout)
            launch = (min(hits.values()) - start) * 1000 if hits else None
            last = (max(hits.values()) - start) * 1000 if len(hits) == tabs else None
            memory = None
            if hits and proc.poll() is None:
                time.sleep(settle)
                pss, uss, parts = memory_kib(proc.pid)
                memory = (pss, uss)
                if verbose:
                    for name, kib in sorted(parts, key=lambda p: -p[1]):
                        print(f"      {name:<24} {kib / 1024:7.1f} MiB", file=sys.stderr)
        finally:
            stop(proc)
    return launch, last, memory, len(hits)


# ---------------------------------------------------------------- report

def summary(values, unit):
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    if unit == "ms":
        return f"{statistics.median(values):.0f} ({min(values):.0f}–{max(values):.0f})"
    return f"{statistics.median(values) / 1024:.0f} ({min(values) / 1024:.0f}–{max(values) / 1024:.0f})"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sorvel", default=os.path.join(ROOT, "build", "sorvel"), help="the built Sorvel binary")
    parser.add_argument("--runs", type=int, default=5, help="counted runs per browser and case (default 5)")
    parser.add_argument("--settle", type=float, default=4.0, help="seconds from load to the memory reading")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for the pages to load")
    parser.add_argument("--only", action="append", help="measure only this browser (Sorvel, epiphany, surf)")
    parser.add_argument("--json", help="also write the raw figures to this file")
    parser.add_argument("--verbose", action="store_true", help="print each run and its processes")
    args = parser.parse_args()

    browsers = [Sorvel(args.sorvel), Epiphany(), Surf()]
    if args.only:
        wanted = {w.lower() for w in args.only}
        browsers = [b for b in browsers if b.name.lower() in wanted or type(b).__name__.lower() in wanted]
    present = [b for b in browsers if b.available()]
    for b in browsers:
        if b not in present:
            print(f"startup.py: {b.name} is not installed; skipped", file=sys.stderr)
    if not present:
        sys.exit("startup.py: nothing to measure")

    display = Display()
    bus = SessionBus()
    server = PageServer()
    results = {b.name: {"launch": [], "all10": [], "pss1": [], "pss10": [], "uss1": [],
                           "uss10": []} for b in present}
    cases = [(1, "1"), (10, "10")]
    try:
        for run in range(args.runs + 1):
            for browser in present:
                for tabs, key in cases:
                    if tabs > browser.max_tabs:
                        continue
                    launch, last, memory, loaded = run_once(browser, server, tabs, args.settle, args.timeout, args.verbose)
                    counted = run > 0
                    if args.verbose or loaded < tabs:
                        label = f"run {run}" if counted else "warm-up"
                        shown = f"{launch:.0f} ms" if launch is not None else "no load"
                        shown_mem = f"PSS {memory[0] / 1024:.0f} MiB, private dirty {memory[1] / 1024:.0f} MiB" \
                            if memory is not None else "—"
                        print(f"  {label} {browser.name} {tabs} tab(s): {shown}, {shown_mem}, "
                              f"{loaded}/{tabs} loaded", file=sys.stderr)
                    if not counted:
                        continue
                    if tabs == 1:
                        results[browser.name]["launch"].append(launch)
                    else:
                        results[browser.name]["all10"].append(last)
                    complete = memory is not None and loaded == tabs
                    results[browser.name]["pss" + key].append(memory[0] if complete else None)
                    results[browser.name]["uss" + key].append(memory[1] if complete else None)
    finally:
        server.close()
        bus.close()
        display.close()

    names = [b.name for b in present]
    width = 22
    print(f"\n{args.runs} runs after a warm-up; median (min–max)")
    print(f"{'':<30}" + "".join(f"{n:>{width}}" for n in names))
    rows = [("launch to page loaded, ms", "launch", "ms"), ("launch to ten pages loaded, ms", "all10", "ms"),
            ("PSS 1 tab, MiB", "pss1", "MiB"),
            ("PSS 10 tabs, MiB", "pss10", "MiB"), ("private dirty 1 tab, MiB", "uss1", "MiB"),
            ("private dirty 10 tabs, MiB", "uss10", "MiB")]
    for label, key, unit in rows:
        print(f"{label:<30}" + "".join(f"{summary(results[n][key], unit):>{width}}" for n in names))

    def ratio(key, other):
        a, b = median(results["Sorvel"][key]), median(results[other][key]) if other in results else None
        return f"{a / b:.2f}×" if a and b else "—"

    if "Sorvel" in results:
        print("\nSorvel against the others (median / median; targets 0.90 and 0.75 of GNOME Web, 0.85 of surf,"
              " 0.5 of GNOME Web for ten pages)")
        print(f"  PSS 1 tab / GNOME Web:   {ratio('pss1', 'GNOME Web')}   (private dirty {ratio('uss1', 'GNOME Web')})")
        print(f"  PSS 10 tabs / GNOME Web: {ratio('pss10', 'GNOME Web')}   (private dirty {ratio('uss10', 'GNOME Web')})")
        print(f"  launch / surf:           {ratio('launch', 'surf')}")
        print(f"  ten pages / GNOME Web:   {ratio('all10', 'GNOME Web')}")

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
