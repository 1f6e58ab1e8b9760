#!/usr/bin/env bash
# Builds the tests whose controllers hand work to other threads under
# ThreadSanitizer and under AddressSanitizer with UndefinedBehaviorSanitizer,
# and runs them several times: the requisites lookups on their small pool
# (a controller destroyed mid-lookup), the background poll (a controller
# destroyed mid-poll), the update controller's check, download and staging
# worker, and the stock controller's load worker and query thread. Not part
# of scripts/test.sh: each build takes minutes.
#
#   scripts/sanitize.sh [thread|address|all] [runs] [test...]
#     runs   how many times each test runs (default 20)
#     test   tests by their ctest name (default: every threaded
#            controller's programs of tests/app)
#
# Build folders: build-tsan/ and build-asan/ beside build/ (only the
# programs the tests run, and what they need, are built). Any sanitizer
# report fails the run, and so does a name that matches no test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which="${1:-all}"
runs="${2:-20}"
shift 2 || shift $#
tests=("$@")
if [ ${#tests[@]} -eq 0 ]; then
    tests=(app_edo_controller_registration_test app_edo_controller_busy_test app_update_controller_test
           app_stock_stock_controller_test app_stock_stock_query_thread_test)
fi
case "$which" in
thread | address) kinds=("$which") ;;
all) kinds=(thread address) ;;
*) echo "usage: $0 [thread|address|all] [runs] [test...]" >&2; exit 2 ;;
esac

"$root/scripts/install-deps.sh"

# The interface module's documents compile with a precompiled header; a
# compiler cache keeps such compiles only with these allowances (as in
# scripts/build.sh).
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros"

runtime="$(mktemp -d)"; chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM=offscreen
# A report fails the program: TSan and LSan end it with a non-zero code,
# ASan and UBSan stop at the first one. Reports from inside the system's
# libraries, which are not built with the sanitizers, are listed with the
# reason in tests/sanitizers/. TSan keeps die_after_fork on: a process
# cloned by QProcess while other threads run would silence its reports for
# the rest of the run, so it stops the program instead (tests start helper
# programs with posix_spawnp).
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
for supp in tsan lsan ubsan; do
    file="$root/tests/sanitizers/$supp.supp"
    if [ -f "$file" ]; then
        var="$(echo "$supp" | tr a-z A-Z)_OPTIONS"
        export "$var=${!var:-} suppressions=$file"
    fi
done

regex="^($(IFS='|'; echo "${tests[*]}"))\$"
status=0
for kind in "${kinds[@]}"; do
    case "$kind" in
    thread) build="$root/build-tsan"; flags="-fsanitize=thread" ;;
    address) build="$root/build-asan"; flags="-fsanitize=address,undefined -fno-omit-frame-pointer" ;;
    esac
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DEDO_BUILD_BENCH=OFF \
            "-DCMAKE_C_FLAGS=$flags -g -O1" "-DCMAKE_CXX_FLAGS=$flags -g -O1" \
            "-DCMAKE_EXE_LINKER_FLAGS=$flags" "-DCMAKE_SHARED_LINKER_FLAGS=$flags"
    else
        # Configure again first: the test lists read below are cmake's, and
        # a folder configured before the tests' programs were regrouped
        # would still name the old programs.
        cmake "$build" >/dev/null
    fi
    # The programs to build are those the tests run, read from the test
    # lists cmake wrote (ctest itself leaves out the command of a test whose
    # program is not built yet): a test's name need not be its program's,
    # and several tests may share one program. Every name asked for must be
    # a test.
    targets="$(python3 -c '
import os, re, sys
build, names = os.path.realpath(sys.argv[1]), sys.argv[2:]
commands = {}
for folder, _, files in os.walk(build):
    if "CTestTestfile.cmake" in files:
        with open(os.path.join(folder, "CTestTestfile.cmake"), encoding="utf-8") as f:
            for line in f:
                m = re.match(r"add_test\(\[=\[(.*?)\]=\] (.*)\)$", line.rstrip("\n"))
                if m:
                    commands[m.group(1)] = re.findall(r"\"((?:[^\"\\]|\\.)*)\"", m.group(2))
missing = sorted(set(names) - commands.keys())
if missing:
    sys.exit("no such test: " + " ".join(missing))
programs = {os.path.basename(word) for name in names for word in commands[name]
            if os.path.isabs(word) and os.path.realpath(word).startswith(build + os.sep)}
print(" ".join(sorted(programs)))' "$build" "${tests[@]}")"
    read -r -a programs <<<"$targets"
    cmake --build "$build" -j "${EDO_JOBS:-4}" --target "${programs[@]}"
    echo "== $kind: ${tests[*]}, $runs runs each"
    if ! (cd "$build" && ctest --output-on-failure --no-tests=error -R "$regex" --repeat "until-fail:$runs"); then
        echo "== $kind: FAILED" >&2
        status=1
    fi
done
exit $status
