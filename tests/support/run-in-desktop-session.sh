#!/bin/sh
# Runs a test program on a private X display (Xvfb) inside a private D-Bus session, with a notification
# service (dunst, configured by dunstrc beside this script) and an XEmbed tray host (trayer) on that
# display. Everything it starts is stopped when the program ends; nothing of the user's display or
# session is touched. The program runs on Qt's xcb platform and finds the process ids of the tray host
# in TEST_TRAY_HOST_PID and of the notification service in TEST_NOTIFICATION_SERVICE_PID. Without the
# tools the program runs anyway, told by DESKTOP_SESSION_UNAVAILABLE, and skips. With
# DESKTOP_SESSION_WINDOW_MANAGER naming one (openbox), a window manager manages the windows, and the
# program finds its process id in TEST_WINDOW_MANAGER_PID. dunst's context menu ("dunstctl context") is
# answered by dunst-menu.sh: a test chooses the action to invoke.
#
# Usage: run-in-desktop-session.sh TEST-PROGRAM [ARGUMENTS...]
for tool in Xvfb dbus-run-session dbus-send dunst dunstctl trayer xdotool \
        ${DESKTOP_SESSION_WINDOW_MANAGER:+"$DESKTOP_SESSION_WINDOW_MANAGER" wmctrl}; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        export DESKTOP_SESSION_UNAVAILABLE="$tool is not installed"
        exec "$@"
    fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/desktop-session.XXXXXX") || exit 1
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number and writes it to the given descriptor once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
tries=0
until [ -s "$dir/display" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 $xvfb 2>/dev/null; then
        export DESKTOP_SESSION_UNAVAILABLE="Xvfb did not start"
        "$@"
        exit $?
    fi
    sleep 0.05
done
# dunst's context menu is answered by dunst-menu.sh (tests choose an action through it).
support=$(cd "$(dirname "$0")" && pwd)
sed "s|^\[global\]\$|[global]\n    dmenu = \"$support/dunst-menu.sh\"|" "$support/dunstrc" >"$dir/dunstrc"
export DISPLAY=":$(cat "$dir/display")" QT_QPA_PLATFORM=xcb DUNST_CONFIG="$dir/dunstrc"
mkdir -p "$dir/run" && chmod 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run"

# A session bus that starts no service on demand: only what this script starts answers, so a test
# that stops the notification service sees it gone.
cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

dbus-run-session --config-file="$dir/session.conf" -- sh -c '
    dunst -config "$DUNST_CONFIG" >/dev/null 2>&1 &
    dunst=$!
    trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false --tint 0xd0d0d0 >/dev/null 2>&1 &
    trayer=$!
    wm=
    if [ -n "$DESKTOP_SESSION_WINDOW_MANAGER" ]; then
        "$DESKTOP_SESSION_WINDOW_MANAGER" >/dev/null 2>&1 &
        wm=$!
    fi
    stop() { kill $dunst $trayer $wm 2>/dev/null; wait $dunst $trayer $wm 2>/dev/null; }
    tries=0
    until { [ -z "$wm" ] || wmctrl -m >/dev/null 2>&1; } && dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q "boolean true" \
          && xdotool search --classname trayer >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 200 ] || ! kill -0 $dunst 2>/dev/null || ! kill -0 $trayer 2>/dev/null \
                || { [ -n "$wm" ] && ! kill -0 $wm 2>/dev/null; }; then
            stop
            export DESKTOP_SESSION_UNAVAILABLE="dunst, trayer or the window manager did not start"
            exec "$@"
        fi
        sleep 0.05
    done
    export TEST_TRAY_HOST_PID=$trayer TEST_NOTIFICATION_SERVICE_PID=$dunst TEST_WINDOW_MANAGER_PID=$wm
    "$@"
    status=$?
    stop
    exit $status
' sh "$@"
