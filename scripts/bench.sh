#!/usr/bin/env bash
# Builds the benchmarks (CMake target "benchmarks", which scripts/test.sh
# does not build) and runs them one after another.
#
#   scripts/bench.sh [program...] [-- option...]
#     program  benchmark programs of build/bench by name (default: all)
#     option   passed to every program, e.g. --benchmark_filter=BM_Parse
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${EDO_BUILD:-$root/build}"
programs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    programs+=("$1")
    shift
done
[ $# -gt 0 ] && shift
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" benchmarks
if [ ${#programs[@]} -eq 0 ]; then
    for file in "$build"/bench/*; do
        [ -f "$file" ] && [ -x "$file" ] && programs+=("$(basename "$file")")
    done
fi
runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
status=0
for program in "${programs[@]}"; do
    echo "== $program"
    "$build/bench/$program" "$@" || status=1
done
exit $status
