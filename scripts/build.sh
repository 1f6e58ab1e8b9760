#!/usr/bin/env bash
# Configures and builds the project into build/ (Ninja, RelWithDebInfo).
#   scripts/build.sh            everything but the benchmarks: the programs, tests, fuzz replays
#   scripts/build.sh TARGET...  only those targets and what they need
# EDO_BUILD names another build folder; EDO_JOBS caps the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${EDO_BUILD:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# The tests and the interface module compile with precompiled headers; a
# compiler cache keeps such compiles only with these allowances.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "${EDO_JOBS:-$(nproc)}" "${targets[@]}"
