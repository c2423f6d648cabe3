#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the desktop
# needs of it: the program, a valid launcher that takes web addresses, and
# the icon in the hicolor theme.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FALLO: $*" >&2; exit 1; }
[ -x "$prefix/bin/sorvel" ] || fail "falta bin/sorvel"
desktop="$prefix/share/applications/sorvel.desktop"
[ -f "$desktop" ] || fail "falta el lanzador"
desktop-file-validate "$desktop" || fail "el lanzador no es válido"
grep -qx 'Exec=sorvel %U' "$desktop" || fail "Exec no toma direcciones"
mimes="$(sed -n 's/^MimeType=//p' "$desktop")"
for m in text/html x-scheme-handler/http x-scheme-handler/https; do
  [[ ";$mimes" == *";$m;"* ]] || fail "falta el tipo $m"
done
grep -q '^Name=Sorvel$' "$desktop" || fail "falta el nombre"
grep -q '^Comment=Navega' "$desktop" || fail "falta el comentario en español"
png="$prefix/share/icons/hicolor/64x64/apps/sorvel.png"
[ -f "$png" ] || fail "falta el icono de 64 px"
[ "$(identify -format '%wx%h' "$png")" = "64x64" ] || fail "el icono no mide 64 × 64"
[ -f "$prefix/share/icons/hicolor/scalable/apps/sorvel.svg" ] || fail "falta el icono escalable"
echo "instalación correcta en $prefix"
