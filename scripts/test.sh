#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test headless.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
# The tests' build: the same sources at -O1 without debug information
# (EDO_QUICK_CHECK=0 keeps the full flags).
EDO_QUICK_CHECK="${EDO_QUICK_CHECK:-1}" "$root/scripts/build.sh"
build="${EDO_BUILD:-$root/build}"
runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Twice as many tests at once as there are cores unless EDO_JOBS says how
# many: most tests spend most of their time waiting on servers, timers and
# the programs they start; those that keep two cores busy by themselves
# count twice (edo_test_busy in cmake/EdoHelpers.cmake).
ctest --output-on-failure -j "${EDO_JOBS:-$((2 * $(nproc)))}" "$@"
