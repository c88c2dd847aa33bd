#!/bin/sh
# Runs a test program inside a private D-Bus session with a GNOME keyring of its own, in a fresh
# folder inside the test's home (HOME) that serves as home. Nothing of the user's session or keyring
# is touched. The keyring is unlocked with the test password in KEYRING_PASSWORD; with
# KEYRING_SESSION_FRESH=1 (run-in-fresh-keyring-session.sh) the daemon starts with no keyring at all,
# so the first save asks to create one. KEYRING_DAEMON_PID names the daemon, for tests that stop it.
#
# The keyring's prompts (to unlock it, or to create one) are shown by its prompter on a private X
# display (Xvfb), where a test answers them with xdotool as a user would; the test program runs on
# that display as well (Qt's xcb platform). Without those tools KEYRING_PROMPTS_UNAVAILABLE says why. Without the keyring's tools the test runs anyway, told by
# KEYRING_SESSION_UNAVAILABLE, and skips.
#
# Usage: run-in-keyring-session.sh TEST-PROGRAM [ARGUMENTS...]
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        export KEYRING_SESSION_UNAVAILABLE="$tool is not installed"
        exec "$@"
    fi
done

home=$(mktemp -d "${HOME:-${TMPDIR:-/tmp}}/keyring-session.XXXXXX") || exit 1
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$home/.local/share" "$home/.config" "$home/.cache" "$home/run"
chmod 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" KEYRING_PASSWORD="keyring-test-password" \
    NO_AT_BRIDGE=1

prompter=
for tool in Xvfb xdotool /usr/libexec/gcr-prompter; do
    command -v "$tool" >/dev/null 2>&1 || prompter="$tool is not installed"
done
if [ -z "$prompter" ]; then
    # The bus starts the prompter on demand, with the bus's environment: DISPLAY is set before it.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$home/display" >/dev/null 2>&1 &
    xvfb=$!
    tries=0
    until [ -s "$home/display" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 200 ] || ! kill -0 $xvfb 2>/dev/null; then
            prompter="Xvfb did not start"
            break
        fi
        sleep 0.05
    done
    # The program under test shows its windows there too, so that a test can click them as a user.
    [ -z "$prompter" ] && export DISPLAY=":$(cat "$home/display")" QT_QPA_PLATFORM=xcb
fi
[ -n "$prompter" ] && export KEYRING_PROMPTS_UNAVAILABLE="$prompter"

dbus-run-session -- sh -c '
    if [ "${KEYRING_SESSION_FRESH:-0}" = 1 ]; then
        gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
    else
        printf %s "$KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    fi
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
    export KEYRING_SESSION=1 KEYRING_DAEMON_PID=$daemon
    "$@"
    status=$?
    # A test may have left it stopped.
    kill -CONT $daemon 2>/dev/null
    kill $daemon 2>/dev/null
    wait $daemon 2>/dev/null
    exit $status
' sh "$@"
