#!/usr/bin/env bash
# Configures and builds the project into build/ (Ninja, RelWithDebInfo).
#   scripts/build.sh            everything but the benchmarks: the programs, tests, fuzz replays
#   scripts/build.sh TARGET...  only those targets and what they need
# EDO_BUILD names another build folder; EDO_JOBS caps the parallel jobs.
# EDO_QUICK_CHECK=1 (set by scripts/test.sh) builds for running the tests
# only: -O1 without debug information (CMake option EDO_QUICK_CHECK). A
# folder built the other way is configured anew, so the programs a user runs
# always have their full flags.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${EDO_BUILD:-$root/build}"
quick=OFF
if [ "${EDO_QUICK_CHECK:-0}" = 1 ]; then quick=ON; fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDO_QUICK_CHECK=$quick
elif ! grep -qx "EDO_QUICK_CHECK:BOOL=$quick" "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$root" -B "$build" -DEDO_QUICK_CHECK=$quick
fi
# The interface module's documents compile with a precompiled header in a
# full build; a compiler cache keeps such compiles only with these allowances.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j "${EDO_JOBS:-$(nproc)}" "${targets[@]}"
