#!/usr/bin/env bash
# Installs what is missing, builds the program and its updater (not the
# tests), and starts ulmar_edo. Without a reachable display the program runs
# offscreen through its screenshot scenario and this script says where the
# picture is.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" programs
build="${EDO_BUILD:-$root/build}"
exe="$build/bin/ulmar_edo"

display_ok=0
if [ -n "${WAYLAND_DISPLAY:-}" ]; then display_ok=1; fi
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then display_ok=1; fi
if [ -n "${DISPLAY:-}" ] && ! command -v xdpyinfo >/dev/null 2>&1; then display_ok=1; fi

if [ "$display_ok" = 1 ]; then
    exec "$exe" "$@"
fi

shot="${EDO_GRAB_FILE:-$build/ulmar_edo-screenshot.png}"
data="${EDO_DATA_DIR:-$build/run-data}"
mkdir -p "$data"
runtime="$(mktemp -d)"; chmod 700 "$runtime"
echo "run: no display reachable; running offscreen and saving a screenshot"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" EDO_DATA_DIR="$data" EDO_GRAB_FILE="$shot" "$exe" "$@"
echo "run: screenshot saved to $shot (data folder $data)"
