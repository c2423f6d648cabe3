# The checks of the Wayland tier (run.sh starts sway and the program first).
import json
import os
import re
import socket
import struct
import subprocess
import sys
import time

SHOTS = os.environ["SHOTS"]
failures = []


def sway(*args):
    return subprocess.run(["swaymsg", *args], capture_output=True, text=True).stdout


def views():
    def walk(node):
        if node.get("type") in ("con", "floating_con") and node.get("pid"):
            yield node
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            yield from walk(child)
    try:
        return list(walk(json.loads(sway("-t", "get_tree"))))
    except json.JSONDecodeError:
        return []


def wait(check, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = check()
        if found:
            return found
        time.sleep(0.2)
    return None


def expect(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        failures.append(text)


def shot(name):
    path = os.path.join(SHOTS, name)
    subprocess.run(["grim", path], check=False)
    return path


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    at = out.find("0,0: (")
    if at < 0:
        return (-1, -1, -1)
    return tuple(int(float(v)) for v in out[at + 6:out.index(")", at)].split(",")[:3])


def near(c, want, slack=12):
    return all(abs(a - b) <= slack for a, b in zip(c, want))


class VirtualPointer:
    """A pointer of our own through the compositor's virtual-pointer protocol
    (the headless session has no input devices): the page gets real clicks,
    with the user gesture that full screen and popups need."""

    BTN_LEFT = 0x110

    def __init__(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"]))
        self.send(1, 1, struct.pack("<I", 2))  # wl_display.get_registry -> 2
        self.send(1, 0, struct.pack("<I", 3))  # wl_display.sync -> 3
        manager = None
        buffer = b""
        done = False
        while not done:
            buffer += self.sock.recv(65536)
            while len(buffer) >= 8:
                obj, head = struct.unpack_from("<II", buffer)
                size, opcode = head >> 16, head & 0xFFFF
                if len(buffer) < size:
                    break
                body, buffer = buffer[8:size], buffer[size:]
                if obj == 2 and opcode == 0:  # wl_registry.global
                    name, length = struct.unpack_from("<II", body)
                    interface = body[8:8 + length - 1].decode()
                    if interface == "zwlr_virtual_pointer_manager_v1":
                        manager = name
                elif obj == 3:
                    done = True
        if manager is None:
            raise RuntimeError("the compositor offers no virtual pointer")
        interface = b"zwlr_virtual_pointer_manager_v1\0"
        padded = interface + b"\0" * (-len(interface) % 4)
        # wl_registry.bind(name, interface, version 1) -> 4
        self.send(2, 0, struct.pack("<II", manager, len(interface)) + padded + struct.pack("<II", 1, 4))
        self.send(4, 0, struct.pack("<II", 0, 5))  # create_virtual_pointer(default seat) -> 5

    def send(self, obj, opcode, body):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(body)) << 16) | opcode) + body)

    def now(self):
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def click(self, x, y, width, height):
        self.send(5, 1, struct.pack("<IIIII", self.now(), x, y, width, height))  # motion_absolute
        self.send(5, 4, b"")  # frame
        time.sleep(0.2)
        for state in (1, 0):
            self.send(5, 2, struct.pack("<III", self.now(), self.BTN_LEFT, state))  # button
            self.send(5, 4, b"")
            time.sleep(0.1)


pointer = VirtualPointer()
OUTPUT = (1600, 1000)


def click(x, y):
    pointer.click(x, y, *OUTPUT)


def main_view():
    return next((v for v in views() if (v.get("name") or "").startswith("Prueba Wayland")), None)


CHROME = (207, 212, 218)  # the tab strip in the light theme
RED = (255, 0, 0)

main = wait(main_view, 40)
expect(main is not None, "the program's window comes up")
if not main:
    sys.exit(1)
# The page has drawn and the chrome too.
time.sleep(2)
main = main_view()
r = main["rect"]
print(f"     window {r['x']},{r['y']} {r['width']}x{r['height']} border={main.get('border')}")
expect(main.get("border") == "csd", "the window draws its own frame: no title bar of the compositor's")
expect(main.get("deco_rect", {}).get("height", 0) == 0, "the compositor keeps no room for a title bar")
path = shot("inicio.png")
top = pixel(path, r["x"] + 300, r["y"] + 4)
expect(near(top, CHROME), f"the tab strip is the window's first row (colour {top})")
page = pixel(path, r["x"] + r["width"] // 4, r["y"] + r["height"] // 2)
expect(near(page, RED, 30), f"the page shows under the chrome (colour {page})")

# Full screen from the page, and back.
click(r["x"] + r["width"] // 4, r["y"] + r["height"] // 2)
full = wait(lambda: (v := main_view()) and v.get("fullscreen_mode") == 1 and v, 15)
expect(full is not None, "a click on the page puts the window in full screen")
if full:
    time.sleep(1)
    path = shot("pantalla_completa.png")
    corner = pixel(path, 300, 4)
    expect(near(corner, RED, 30), f"in full screen the page fills the screen (colour {corner})")
    click(400, 500)
    back = wait(lambda: (v := main_view()) and v.get("fullscreen_mode") == 0 and v, 15)
    expect(back is not None, "a second click leaves full screen")
    time.sleep(1)
    main = main_view()
    r = main["rect"]
    path = shot("tras_pantalla_completa.png")
    top = pixel(path, r["x"] + 300, r["y"] + 4)
    expect(near(top, CHROME), f"the chrome is back (colour {top})")

# A popup of the size its page asked for, over the browser's window. sway
# puts every floating window in the middle of the screen, the browser's
# included, so this holds there with or without the popup belonging to the
# browser's window; the belonging is for compositors that place a window
# over the one it belongs to (GNOME), which this tier does not run.
before = {v["id"] for v in views()}
click(r["x"] + 3 * r["width"] // 4, r["y"] + r["height"] // 2)
popup = wait(lambda: next((v for v in views() if v["id"] not in before and v["rect"]["width"] > 1), None), 20)
expect(popup is not None, "a click on the page's right half opens a popup")
if popup:
    time.sleep(1)
    popup = next((v for v in views() if v["id"] == popup["id"]), popup)
    p = popup["rect"]
    inner = popup.get("window_rect", p)  # the popup's own surface, inside sway's frame
    print(f"     popup {p['x']},{p['y']} {p['width']}x{p['height']} inner {inner['width']}x{inner['height']} "
          f"border={popup.get('border')} floating={popup.get('type') == 'floating_con'}")
    expect((inner["width"], inner["height"]) == (400, 300), "the popup has the inner size its page asked for")
    cx, cy = p["x"] + p["width"] // 2, p["y"] + p["height"] // 2
    expect(r["x"] <= cx <= r["x"] + r["width"] and r["y"] <= cy <= r["y"] + r["height"],
           "the popup comes up over the browser's window")
    shot("emergente.png")
    # The popup's toplevel names the browser's as its parent (the first
    # toplevel made is the browser's).
    log = open(os.path.join(os.environ["WORK"], "wayland.log"), errors="replace").read()
    toplevels = re.findall(r"xdg_surface@\d+\.get_toplevel\(new id xdg_toplevel@(\d+)\)", log)
    parents = re.findall(r"xdg_toplevel@(\d+)\.set_parent\(xdg_toplevel@(\d+)\)", log)
    print(f"     toplevels {toplevels} parents {parents}")
    expect(len(toplevels) >= 2 and (toplevels[-1], toplevels[0]) in parents,
           "the popup belongs to the browser's window")

print("Wayland tier: " + ("all passed" if not failures else f"{len(failures)} failed"))
sys.exit(1 if failures else 0)
