#!/usr/bin/env bash
# The texts the program shows name what this system needs: no Windows drive
# or network-share paths, no "GetLastError" numbers and no Windows crypto
# provider in the string literals of the interface documents and of the C++
# sources. Comments and the core's trace lines (the log) are not shown and
# are not read; the crash lines of the start-up log keep their form.
set -euo pipefail
root="$1"
cd "$root"

# One line per string literal: "file:line: literal".
literals() {
    perl -ne '
        next if m{^\s*(//|\*|/\*)};       # comment lines
        next if m{\btrace\(};             # the core trace: the log only
        while (m{"((?:[^"\\]|\\.)*)"}g) { print "$ARGV:$.: $1\n"; }
        close ARGV if eof;
    ' "$@"
}

mapfile -t files < <(find ui app edo platform services scanner updater \
    \( -name '*.qml' -o -name '*.cpp' -o -name '*.h' \) -type f \
    ! -path 'platform/crash/*' | sort)
[ "${#files[@]}" -gt 100 ] || { echo "FAIL: only ${#files[@]} source files found under $root" >&2; exit 1; }

# In the sources a backslash is written doubled: C:\ is C:\\, \\server is \\\\server.
patterns=(
    'GetLastError'
    'CryptoAPI'
    'Crypto ?Pro'
    '(?-i:КриптоПро)'
    'Windows(?!-125)'
    '\b[A-Za-z]:\\\\'
    '\\\\\\\\[^\\]'
)
found="$(literals "${files[@]}" | grep -P -i -e "$(IFS='|'; echo "${patterns[*]}")" || true)"
if [ -n "$found" ]; then
    echo "FAIL: interface texts that name Windows components, errors or paths:" >&2
    echo "$found" >&2
    exit 1
fi

# The check itself sees such a text where one stands.
probe="$(mktemp --suffix=.qml)"
trap 'rm -f "$probe"' EXIT
printf '%s\n' 'Label { text: "C:\\Документы\\a.pdf" }' 'Label { text: "нужен КриптоПро CSP" }' \
    '// "GetLastError" in a comment is not shown' > "$probe"
[ "$(literals "$probe" | grep -P -i -c -e "$(IFS='|'; echo "${patterns[*]}")")" = 2 ] \
    || { echo "FAIL: the check does not see a Windows path or provider in a probe" >&2; exit 1; }
echo "PASS: ${#files[@]} files"
