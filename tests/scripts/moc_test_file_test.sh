#!/usr/bin/env bash
# The tests' moc (cmake/moc_test_file.sh.in) reads a plain test file without
# the include paths and writes what moc with them writes; a file whose
# outcome depends on the Qt headers (a platform condition, a QML
# registration) is still read with them, so no case and no registration is
# lost.
#   moc_test_file_test.sh <source dir> <configured moc_test_file.sh> <moc> <include dirs, ':'-separated>
set -euo pipefail
root="$1" wrapper="$2" moc="$3"
IFS=: read -r -a dirs <<< "$4"
includes=()
for d in "${dirs[@]}"; do includes+=("-I$d"); done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fixtures="$root/tests/fixtures/moc"
# The compiler's own macros (__linux__), which the build gives moc as well.
"${CXX:-c++}" -dM -E -x c++ /dev/null > "$work/predefs.h"
includes+=(--include "$work/predefs.h")
failed=0

for name in plain conditional registered; do
    "$moc" "${includes[@]}" -o "$work/$name.full.moc" "$fixtures/$name.cpp"
    "$wrapper" "${includes[@]}" -o "$work/$name.moc" "$fixtures/$name.cpp"
    if ! cmp -s "$work/$name.full.moc" "$work/$name.moc"; then
        echo "FAIL: $name.cpp: the output differs from moc's with the include paths" >&2
        diff "$work/$name.full.moc" "$work/$name.moc" | head -20 >&2 || true
        failed=1
    fi
done
# The cases themselves, in case moc with the include paths changed too.
grep -q secondCase "$work/plain.moc" || { echo "FAIL: plain.cpp: secondCase missing" >&2; failed=1; }
grep -q linuxOnlyCase "$work/conditional.moc" || { echo "FAIL: conditional.cpp: linuxOnlyCase missing" >&2; failed=1; }
grep -q 'QML.Element' "$work/registered.moc" || { echo "FAIL: registered.cpp: QML.Element missing" >&2; failed=1; }
# Arguments that are not a file (moc asked for its version) pass through.
"$wrapper" -v | grep -q moc || { echo "FAIL: moc -v through the wrapper" >&2; failed=1; }
[ "$failed" = 0 ] && echo "moc of the test files: same output, conditions and registrations kept"
exit "$failed"
