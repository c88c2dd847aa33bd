#!/bin/sh
# dunst's context menu ("dmenu" in the dunstrc of run-in-desktop-session.sh), answered by a test instead
# of a person: keeps the entries dunst offers in $XDG_RUNTIME_DIR/dunst-menu-offered and chooses the
# first entry that holds the text in $XDG_RUNTIME_DIR/dunst-menu-choice (none: nothing chosen).
offered="$XDG_RUNTIME_DIR/dunst-menu-offered"
cat >"$offered.new"
mv "$offered.new" "$offered"
choice=$(cat "$XDG_RUNTIME_DIR/dunst-menu-choice" 2>/dev/null)
[ -n "$choice" ] && grep -F -m 1 -- "$choice" "$offered"
exit 0
