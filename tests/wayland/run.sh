#!/bin/bash
# The Wayland tier: Sorvel in a headless sway session. It checks what only a
# Wayland compositor shows: the program starts and draws its chrome with no
# title bar of the compositor's above it (the window draws its own frame),
# enters and leaves full screen, and opens a popup of the size its page asked
# for. Screenshots (grim) are left in $BUILD/screenshots/wayland.
#
#   tests/wayland/run.sh [build folder]     (make test-wayland)
#
# Needs sway and grim. Exits 0 when every check passed, 1 when one failed,
# 77 (skipped) when sway or grim is missing or sway cannot start.
set -u
BUILD=${1:-build}
PROGRAM=$(realpath "$BUILD/sorvel")
SHOTS=$(realpath -m "$BUILD/screenshots/wayland")
HERE=$(dirname "$(realpath "$0")")
mkdir -p "$SHOTS"

# sway refuses to run as root: the tier then runs as nobody, from a copy of
# itself and the program in /tmp (nobody may not reach the checkout, as in a
# root's home), and the screenshots are brought back.
if [ "$(id -u)" = 0 ]; then
    command -v setpriv > /dev/null || { echo "SKIP: running as root without setpriv"; exit 77; }
    [ -x "$PROGRAM" ] || { echo "no program at $PROGRAM: build first"; exit 1; }
    COPY=$(mktemp -d /tmp/sorvel-wayland-tier.XXXXXX)
    mkdir -p "$COPY/build/screenshots/wayland"
    cp "$0" "$HERE/checks.py" "$COPY/"
    cp "$PROGRAM" "$COPY/build/sorvel"
    chmod -R a+rX "$COPY"
    chown -R 65534:65534 "$COPY/build/screenshots"
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp "$COPY/$(basename "$0")" "$COPY/build"
    STATUS=$?
    cp -r "$COPY/build/screenshots/wayland/." "$SHOTS/" 2> /dev/null
    rm -rf "$COPY"
    exit $STATUS
fi

for tool in sway swaymsg grim python3; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$PROGRAM" ] || { echo "no program at $PROGRAM: build first"; exit 1; }

WORK=$(mktemp -d /tmp/sorvel-wayland.XXXXXX)
chmod 700 "$WORK"
SWAY_PID=
SORVEL_PID=
cleanup() {
    [ -n "$SORVEL_PID" ] && kill "$SORVEL_PID" 2> /dev/null
    [ -n "$SWAY_PID" ] && kill "$SWAY_PID" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# sway's own default: a title bar drawn by the compositor above every window
# that does not draw its own frame.
cat > "$WORK/sway.config" <<'CONF'
default_border normal
output HEADLESS-1 resolution 1600x1000 position 0 0
seat seat0 fallback true
# Floating, as on a desktop that does not tile: sway honours a window's own
# frame only there (a tiled window always gets sway's border).
for_window [title="^Prueba Wayland"] floating enable
CONF

export XDG_RUNTIME_DIR=$WORK/runtime
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway --config "$WORK/sway.config" > "$WORK/sway.log" 2>&1 &
SWAY_PID=$!

# The compositor's socket and sway's own, once it listens.
for _ in $(seq 100); do
    SOCK=$(ls "$XDG_RUNTIME_DIR" 2> /dev/null | grep -m1 '^wayland-[0-9]*$')
    IPC=$(ls "$XDG_RUNTIME_DIR" 2> /dev/null | grep -m1 '^sway-ipc')
    [ -n "$SOCK" ] && [ -n "$IPC" ] && break
    sleep 0.1
done
if [ -z "${SOCK:-}" ] || [ -z "${IPC:-}" ]; then
    echo "SKIP: sway did not start"; cat "$WORK/sway.log"; exit 77
fi
export WAYLAND_DISPLAY=$SOCK SWAYSOCK=$XDG_RUNTIME_DIR/$IPC

# The test page: a click on its left half puts it in full screen (and takes
# it out again), one on its right half opens a popup of 400 x 300.
cat > "$WORK/pagina.html" <<'HTML'
<!doctype html><meta charset=utf-8><title>Prueba Wayland</title>
<style>html,body{margin:0;height:100%}#fs,#pop{position:fixed;top:0;bottom:0;width:50%}
#fs{left:0;background:#f00}#pop{right:0;background:#00f}</style>
<div id=fs></div><div id=pop></div>
<script>
fs.onclick=()=>document.fullscreenElement?document.exitFullscreen():document.documentElement.requestFullscreen();
pop.onclick=()=>window.open('about:blank','emergente','width=400,height=300');
</script>
HTML

# The client's side of the protocol goes to wayland.log: it shows which
# window the popup was made to belong to.
XDG_CONFIG_HOME=$WORK/config HOME=$WORK GDK_BACKEND=wayland SORVEL_DEBUG=1 WAYLAND_DEBUG=client \
    "$PROGRAM" "$WORK/pagina.html" > "$WORK/sorvel.log" 2> "$WORK/wayland.log" &
SORVEL_PID=$!

export SHOTS WORK
python3 "$HERE/checks.py"
STATUS=$?
if [ $STATUS -ne 0 ]; then
    echo "--- program's output"; tail -n 40 "$WORK/sorvel.log"; grep -v '^\[' "$WORK/wayland.log" | tail -n 40
    echo "--- sway's output"; tail -n 20 "$WORK/sway.log"
fi
exit $STATUS
