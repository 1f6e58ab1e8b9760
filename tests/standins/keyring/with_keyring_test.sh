#!/bin/sh
# The private keyring wrapper hands back its command's exit status and leaves
# no home folder behind, whether the command succeeds or fails.
set -u
wrapper="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for expected in 0 3; do
    status=0
    "$wrapper" sh -c 'printf "%s" "$HOME" > "$1"; exit "$2"' sh "$work/home" "$expected" || status=$?
    [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
    home="$(cat "$work/home" 2>/dev/null)"
    case "$home" in
        /tmp/edo-keyring-*) ;;
        *) fail "the command did not run in the private home (HOME='$home')" ;;
    esac
    [ ! -e "$home" ] || fail "$home is left behind after exit status $expected"
done
echo "with_keyring: status passed through, no folder left"
