#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan + UBSan) and runs
# each for a while, a few at a time. The targets and the libraries each one
# links come from the CMake build (edo_fuzz_target lines in fuzz/*/), the
# same definitions the tests' seed replays use. Seed corpora stay untouched:
# new inputs go to a work corpus under the build folder.
#
#   scripts/fuzz.sh [seconds per target] [target...]   (default: 600, all)
#   FUZZ_JOBS       targets fuzzed at once, and build jobs (default 2)
#   FUZZ_BUILD_DIR  the build folder (default build-fuzz)
#   CC_FUZZ, CXX_FUZZ  the compilers (default clang-14, clang++-14)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_PER_TARGET="${1:-600}"
shift || true
WANTED=("$@")
JOBS="${FUZZ_JOBS:-2}"
OUT="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CC="${CC_FUZZ:-clang-14}"
CXX="${CXX_FUZZ:-clang++-14}"

SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
mkdir -p "$OUT"
LAUNCHER=()
if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" "${LAUNCHER[@]}" \
    -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DEDO_FUZZ_LIBFUZZER=ON -DEDO_BUILD_BENCH=OFF -DEDO_QUICK_CHECK=OFF >"$OUT/configure.log" 2>&1 ||
    { echo "configuration failed, see $OUT/configure.log" >&2; exit 1; }

# name and seed corpus of every target, as the build knows them
declare -A CORPUS=()
ALL=()
while read -r name corpus; do
    [ -n "$name" ] || continue
    CORPUS[$name]="$corpus"
    ALL+=("$name")
done <"$OUT/fuzz/fuzz_targets.txt"
TARGETS=("${WANTED[@]:-${ALL[@]}}")
for t in "${TARGETS[@]}"; do
    if [ -z "${CORPUS[$t]:-}" ]; then
        echo "unknown target: $t (targets: ${ALL[*]})" >&2
        exit 2
    fi
done

cmake --build "$OUT" -j "$JOBS" --target "${TARGETS[@]/#/fuzz_}"

status=0
running=0
declare -A PIDS=()
for t in "${TARGETS[@]}"; do
    work="$OUT/corpus/$t"
    mkdir -p "$work" "$OUT/artifacts/$t"
    "$OUT/fuzz-programs/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$OUT/artifacts/$t/" "$work" "${CORPUS[$t]}" \
        >"$OUT/$t.log" 2>&1 &
    PIDS[$!]="$t"
    running=$((running + 1))
    while [ "$running" -ge "$JOBS" ] || { [ "$t" = "${TARGETS[-1]}" ] && [ "$running" -gt 0 ]; }; do
        set +e
        wait -n -p done_pid
        code=$?
        set -e
        running=$((running - 1))
        if [ "$code" -ne 0 ]; then
            echo "${PIDS[$done_pid]}: FAILED, see $OUT/${PIDS[$done_pid]}.log" >&2
            status=1
        fi
    done
done
for t in "${TARGETS[@]}"; do
    echo "$t: $(grep -E 'stat::number_of_executed_units' "$OUT/$t.log" | tail -1)"
done
exit $status
