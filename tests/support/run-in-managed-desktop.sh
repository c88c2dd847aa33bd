#!/bin/sh
# As run-in-desktop-session.sh, with openbox managing the windows: a close request then reaches the
# program as a click on a window's close button sends it (WM_DELETE_WINDOW from the window manager).
DESKTOP_SESSION_WINDOW_MANAGER=openbox exec "$(dirname "$0")/run-in-desktop-session.sh" "$@"
