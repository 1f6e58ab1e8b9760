#!/usr/bin/env bash
# scripts/install-deps.sh names real packages and runs apt-get only for what
# is missing (a second run installs nothing and never updates the package
# lists); scripts/run.sh builds only the programs, scripts/test.sh everything.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
calls="$work/calls"
fail() {
    echo "FAIL: $*" >&2
    [ -f "$calls" ] && sed 's/^/  call: /' "$calls" >&2
    exit 1
}
# A stand-in command that writes its name and arguments to $calls, then runs $2.
stub() {
    printf '#!/usr/bin/env bash\necho "%s $*" >> "%s"\n%s\n' "$1" "$calls" "$2" > "$work/bin/$1"
    chmod +x "$work/bin/$1"
}
stub apt-get 'exit 0'
stub sudo 'exec "$@"'
export PATH="$work/bin:$PATH"

# 1. On this machine every package is in place (the suite ran install-deps):
#    nothing is installed and apt-get is never called. A virtual package name
#    is never reported installed and would fail here.
: > "$calls"
out="$("$root/scripts/install-deps.sh")" || fail "install-deps failed: $out"
[ "$out" = "install-deps: all packages present" ] || fail "install-deps said: $out"
! grep -q apt-get "$calls" || fail "apt-get was called with every package in place"

# 2. One package missing: the lists are updated and exactly that one installed.
#    Its name is answered, as for a package removed with its settings kept.
stub dpkg-query 'for p in "$@"; do case "$p" in -*) ;; socat) echo "$p deinstall ok config-files" ;;
    *) echo "$p install ok installed" ;; esac; done'
: > "$calls"
"$root/scripts/install-deps.sh" > /dev/null || fail "install-deps failed with one package missing"
grep -qx "apt-get update" "$calls" || fail "no apt-get update"
grep -qx "apt-get install -y socat" "$calls" || fail "socat alone was not installed"
[ "$(grep -c '^apt-get ' "$calls")" = 2 ] || fail "apt-get called more than twice"
rm "$work/bin/dpkg-query"

# 3. run.sh builds the target "programs" and starts the program (offscreen
#    without a display); test.sh builds everything and runs ctest.
build="$work/build"
mkdir -p "$build/bin"
touch "$build/build.ninja"
stub cmake 'exit 0'
stub ctest 'exit 0'
printf '#!/usr/bin/env bash\necho "ulmar_edo QT_QPA_PLATFORM=$QT_QPA_PLATFORM $*" >> "%s"\n' "$calls" \
    > "$build/bin/ulmar_edo"
chmod +x "$build/bin/ulmar_edo"
: > "$calls"
env -u DISPLAY -u WAYLAND_DISPLAY EDO_BUILD="$build" EDO_JOBS=3 "$root/scripts/run.sh" --flag > /dev/null \
    || fail "run.sh failed"
grep -qx "cmake --build $build -j 3 --target programs" "$calls" || fail "run.sh did not build the programs alone"
[ "$(grep -c '^cmake --build' "$calls")" = 1 ] || fail "run.sh built more than once"
grep -qx "ulmar_edo QT_QPA_PLATFORM=offscreen --flag" "$calls" || fail "run.sh did not start the program"
# The program a user runs keeps the full flags; the tests' build is the quick one.
grep -q "^cmake -S $root -B $build .*-DEDO_QUICK_CHECK=OFF$" "$calls" || fail "run.sh did not ask for the full flags"
: > "$calls"
EDO_BUILD="$build" EDO_JOBS=3 "$root/scripts/test.sh" -R nothing > /dev/null || fail "test.sh failed"
grep -qx "cmake --build $build -j 3" "$calls" || fail "test.sh did not build everything"
grep -qx "ctest --output-on-failure -j 3 -R nothing" "$calls" || fail "test.sh did not run ctest"
grep -q "^cmake -S $root -B $build .*-DEDO_QUICK_CHECK=ON$" "$calls" || fail "test.sh did not ask for the quick build"
# A folder already configured the way asked is not configured again.
echo "EDO_QUICK_CHECK:BOOL=ON" > "$build/CMakeCache.txt"
: > "$calls"
EDO_BUILD="$build" EDO_JOBS=3 "$root/scripts/test.sh" -R nothing > /dev/null || fail "test.sh failed"
! grep -q "^cmake -S" "$calls" || fail "test.sh configured a folder that was configured for it"
# Without EDO_JOBS the build uses every core and ctest runs twice as many
# tests at once, most of them waiting most of the time.
: > "$calls"
env -u EDO_JOBS EDO_BUILD="$build" "$root/scripts/test.sh" -R nothing > /dev/null || fail "test.sh failed"
grep -qx "cmake --build $build -j $(nproc)" "$calls" || fail "test.sh did not build on every core"
grep -qx "ctest --output-on-failure -j $((2 * $(nproc))) -R nothing" "$calls" \
    || fail "test.sh did not run twice as many tests as cores"
: > "$calls"
env -u DISPLAY -u WAYLAND_DISPLAY EDO_BUILD="$build" EDO_JOBS=3 "$root/scripts/run.sh" > /dev/null \
    || fail "run.sh failed"
grep -q "^cmake -S $root -B $build -DEDO_QUICK_CHECK=OFF$" "$calls" \
    || fail "run.sh kept the tests' quick flags for the program"
rm "$build/CMakeCache.txt"
rm "$work/bin/cmake" "$work/bin/ctest"

# 4. The target "programs" needs the program and its libraries, and nothing
#    of the tests, fuzz replays or benchmarks.
cmake -S "$root" -B "$work/configured" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null \
    || fail "configure failed"
commands="$(ninja -C "$work/configured" -t commands programs)"
grep -q "bin/ulmar_edo" <<< "$commands" || fail "programs does not link ulmar_edo"
if grep -qE " -o (tests|bench|fuzz)/" <<< "$commands"; then
    fail "programs builds test code: $(grep -E ' -o (tests|bench|fuzz)/' <<< "$commands" | head -3)"
fi
# 5. The default build (what test.sh builds) holds the tests and fuzz replays
#    and no benchmark; the target "benchmarks" builds those.
everything="$(ninja -C "$work/configured" -t commands)"
grep -qE " -o tests/" <<< "$everything" || fail "the default build builds no tests"
grep -qE " -o fuzz/" <<< "$everything" || fail "the default build builds no fuzz replay"
if grep -qE " -o bench/" <<< "$everything"; then
    fail "the default build builds benchmarks: $(grep -E ' -o bench/' <<< "$everything" | head -3)"
fi
grep -qE " -o bench/[a-z_]+ " <<< "$(ninja -C "$work/configured" -t commands benchmarks)" \
    || fail "the target benchmarks links no benchmark"
# 6. The full build compiles the libraries with debug information; the tests'
#    quick build compiles the same sources at -O1 without it, and leaves the
#    benchmarks out.
library=" -o edo/core/CMakeFiles/edo_core.dir/"
# (Each list is taken whole before it is searched: with pipefail, a "grep -q"
# that ends at its first match can fail the grep still writing into it.)
full_library="$(grep -E -- "$library" <<< "$everything")"
grep -q -- " -O2 -g " <<< "$full_library" || fail "the full build lost its flags"
# The suite's own build folder is such a build when scripts/test.sh made it
# (the same sources, configured the same way): its commands are read where
# they are instead of configuring the project once more.
quick_dir="$work/quick"
cache="${EDO_BUILD_DIR:-/nonexistent}/CMakeCache.txt"
if [ -f "${EDO_BUILD_DIR:-/nonexistent}/build.ninja" ] && grep -qx "EDO_QUICK_CHECK:BOOL=ON" "$cache" &&
    grep -qx "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" "$cache" &&
    grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$cache"; then
    quick_dir="$EDO_BUILD_DIR"
else
    cmake -S "$root" -B "$quick_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEDO_QUICK_CHECK=ON > /dev/null \
        || fail "quick configure failed"
fi
quick="$(ninja -C "$quick_dir" -t commands)"
quick_library="$(grep -E -- "$library" <<< "$quick")"
grep -q -- " -O1 " <<< "$quick_library" || fail "the quick build is not at -O1"
quick_ours="$(grep -E -- " -o (edo|app|tests)/" <<< "$quick")"
if grep -qE -- " -g[1-3]?( |$)" <<< "$quick_ours"; then
    fail "the quick build keeps debug information: $(grep -E -- ' -g[1-3]?( |$)' <<< "$quick_ours" | head -1)"
fi
! ninja -C "$quick_dir" -t commands benchmarks > /dev/null 2>&1 || fail "the quick build has benchmarks"
# 7. The quick build compiles a library's files in unity batches and leaves the
#    interface documents to the QML engine; the full build, whose programs a
#    user runs, compiles each file on its own and each document to C++ ahead
#    of time. A file that a test program rebuilds on its own stays out of the
#    batches.
unity=" -o (edo|app|platform|services|scanner|updater)/[a-z/_]*CMakeFiles/[a-z_]+\.dir/Unity/unity_[0-9]+_cxx\.cxx\.o"
grep -qE -- "$unity" <<< "$quick_library" || fail "the quick build compiles the libraries file by file"
if grep -qE -- "$unity" <<< "$everything"; then
    fail "the full build compiles in unity batches: $(grep -oE -- "$unity" <<< "$everything" | head -1)"
fi
grep -q -- " -o app/CMakeFiles/app_shell.dir/current_version.cpp.o " <<< "$quick" \
    || fail "the quick build batches current_version.cpp, which a test program replaces"
grep -q "qmlcachegen" <<< "$everything" || fail "the full build does not compile the documents ahead of time"
! grep -q "qmlcachegen" <<< "$quick" || fail "the quick build compiles the documents ahead of time"
all="$(wc -l <<< "$everything")"
mine="$(wc -l <<< "$commands")"
echo "programs: $mine of $all build commands"
echo "PASS"
