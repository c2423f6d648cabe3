#!/usr/bin/env bash
# Starts Sorvel. Without a display it runs on a virtual one, takes a
# screenshot once the window is up and its pages have loaded, and closes it.
set -euo pipefail
binary=${1:-build/sorvel}
shots=$(dirname "$binary")

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$binary"
fi

tmp=$(mktemp -d)
cleanup() {
  [ -n "${sorvel_pid:-}" ] && kill "$sorvel_pid" 2>/dev/null || true
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$tmp/display")"
export GDK_BACKEND=x11
openbox >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done

echo "Sin pantalla: Sorvel arranca en la pantalla virtual $DISPLAY"
"$binary" &
sorvel_pid=$!
window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --pid "$sorvel_pid" --name 'Sorvel' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "La ventana de Sorvel no apareció" >&2
  exit 1
fi
# The chrome page renders once its first state arrives; give the pages time to load.
sleep 6
import -window root "$shots/screenshot.png"
echo "Captura guardada en $shots/screenshot.png"
wmctrl -i -c "$window"
for _ in $(seq 200); do kill -0 "$sorvel_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$sorvel_pid" 2>/dev/null; then
  echo "Sorvel no terminó tras la petición de cierre" >&2
  kill "$sorvel_pid"
fi
code=0
wait "$sorvel_pid" || code=$?
sorvel_pid=""
echo "Sorvel terminó con el código $code"
exit "$code"
