#!/bin/sh
# Runs a command inside a private D-Bus session with its own keyring daemon
# (gnome-keyring-daemon, secrets component only), whose keyring files live in
# a temporary home folder removed afterwards. The user's own session bus and
# keyring are never touched. The command's exit status is this script's.
set -eu
home="$(mktemp -d /tmp/edo-keyring-XXXXXX)"
# The shell stays to remove the folder, also when it is asked to stop.
trap 'rm -rf "$home"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkdir -p "$home/run" "$home/data" "$home/config" "$home/cache"
chmod 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
unset DISPLAY WAYLAND_DISPLAY
status=0
dbus-run-session -- sh -c '
    printf "test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    stop() { kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true; }
    trap stop EXIT
    # Ready once the daemon owns the secret-service name on this bus.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
            grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 100 ]; then echo "with_keyring: no keyring daemon" >&2; exit 1; fi
        sleep 0.1
    done
    "$@"
' sh "$@" || status=$?
exit "$status"
