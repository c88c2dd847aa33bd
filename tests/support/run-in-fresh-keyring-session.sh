#!/bin/sh
# run-in-keyring-session.sh with a keyring daemon that holds no keyring yet, as on a fresh desktop.
KEYRING_SESSION_FRESH=1 exec "$(dirname "$0")/run-in-keyring-session.sh" "$@"
