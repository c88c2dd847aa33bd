#!/bin/sh
# Runs a test program inside a private D-Bus session with a GNOME keyring of its own, unlocked with a
# test password, in a fresh folder inside the test's home (HOME) that serves as home. Nothing of the user's session or keyring is touched.
# Without the tools the test runs anyway, told by KEYRING_SESSION_UNAVAILABLE, and skips.
#
# Usage: run-in-keyring-session.sh TEST-PROGRAM [ARGUMENTS...]
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        export KEYRING_SESSION_UNAVAILABLE="$tool is not installed"
        exec "$@"
    fi
done

home=$(mktemp -d "${HOME:-${TMPDIR:-/tmp}}/keyring-session.XXXXXX") || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run"

dbus-run-session -- sh -c '
    printf %s "keyring-test-password" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    daemon=$!
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 $daemon 2>/dev/null; then
            kill $daemon 2>/dev/null
            export KEYRING_SESSION_UNAVAILABLE="the keyring daemon did not start"
            exec "$@"
        fi
        sleep 0.05
    done
    export KEYRING_SESSION=1
    "$@"
    status=$?
    kill $daemon 2>/dev/null
    wait $daemon 2>/dev/null
    exit $status
' sh "$@"
