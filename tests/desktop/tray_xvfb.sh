#!/usr/bin/env bash
# The desktop program on a real X server (Xvfb, no window manager) with a real tray:
#   xembed  trayer as the XEmbed tray; no session bus
#   sni     a StatusNotifierWatcher with a host on a private session bus, started a
#           moment after the program (as a panel that starts late at log-on)
#   none    no tray at all (a bare X server, GNOME without the AppIndicator extension):
#           the close box minimises and never hides the window
# The icon must dock; the close box hides the window while the icon is shown; the
# tray's "open" (a double click on XEmbed, Activate on a StatusNotifierItem host) shows
# it again, and a single click on XEmbed does nothing; the menu offers Start and Stop
# Service by the service state; Exit from the tray menu (or SIGTERM) ends the program
# through its close sequence. Screenshots of the desktop go to SHOTS.
#
# usage: tray_xvfb.sh xembed|sni|none HOSTWARDEN FAKE-WATCHER CLOSE-WINDOW SHOTS
set -euo pipefail
kind=$1 program=$2 watcher=$3 closewin=$4 shots=$5

source "$(dirname "$0")/../support/script_support.sh"
need=(Xvfb xdotool xwininfo import)
[ "$kind" = xembed ] && need+=(trayer)
[ "$kind" = sni ] && need+=(dbus-run-session)
require_tools "${need[@]}"

# The StatusNotifierItem run has a session bus of its own, which ends with it.
if [ "$kind" = sni ] && [ -z "${HW_TRAY_TEST_BUS:-}" ]; then
  HW_TRAY_TEST_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

private_session tray TERM
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
if [ "$kind" != sni ]; then
  # No bus at all (and none started on demand for the display).
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
fi
export QT_LOGGING_RULES="hostwarden.tray.debug=true;hostwarden.window.debug=true"

start_xvfb

"$program" --add 127.0.0.1 --name "this machine" >/dev/null
"$program" --add 127.0.0.2 --name "second loopback" >/dev/null

if [ "$kind" = xembed ]; then
  trayer --edge top --align right --widthtype pixel --width 120 --height 32 >"$work/trayer.log" 2>&1 &
  pids+=($!)
  wait_until 20 sh -c 'xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' || fail "trayer did not start"
fi

"$program" >"$work/hostwarden.log" 2>&1 &
hw=$!
pids+=("$hw")

if [ "$kind" = sni ]; then
  sleep 1
  "$watcher" serve "$work/items" 2>"$work/watcher.log" &
  pids+=($!)
fi

# The main window: the one large window named Hostwarden.
main_window() {
  local w
  for w in $(xdotool search --name '^Hostwarden$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -gt 200 ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
mapped() { xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
unmapped() { ! mapped "$1"; }

wait_until 30 main_window >/dev/null || fail "the main window did not appear"
main=$(main_window)
wait_until 10 mapped "$main" || fail "the main window is not shown"
echo "main window $main on $DISPLAY"

if [ "$kind" = none ]; then
  # Without a tray the close box minimises (a request that only a window manager
  # carries out): the window is never hidden where nothing could bring it back.
  "$closewin" "$main"
  wait_until 10 grep -q "close: minimised, no tray icon" "$work/hostwarden.log" || fail "the close box did not minimise"
  mapped "$main" || fail "the close box hid the window without a tray"
  echo "close box without a tray: minimised, not hidden"
  kill -TERM "$hw"
  rc=0
  wait "$hw" || rc=$?
  [ "$rc" -eq 0 ] || fail "SIGTERM: the program ended with $rc"
  echo "PASS (none)"
  exit 0
fi

if [ "$kind" = xembed ]; then
  # The docked icon: a small window of the program's inside trayer's panel.
  tray_icon() {
    local w
    for w in $(xdotool search --class '^hostwarden$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$WIDTH" -gt 8 ] && [ "$Y" -lt 32 ] && mapped "$w"; then
        echo "$w $((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
        return 0
      fi
    done
    return 1
  }
  wait_until 20 tray_icon >/dev/null || fail "the icon did not dock in trayer"
  read -r icon ix iy <<<"$(tray_icon)"
  xwininfo -id "$icon" -tree | grep -q "Parent window id: .*(the root window)" && fail "the icon is not in the tray"
  echo "icon $icon docked at $ix,$iy"
else
  wait_until 20 test -s "$work/items" || fail "no StatusNotifierItem registered"
  item=$(awk '{print $2; exit}' "$work/items")
  tip=$("$watcher" tooltip "$item")
  # The title, then the hosts' counts on a line of their own.
  [ "$(printf '%s\n' "$tip" | sed -n 1p)" = "Hostwarden V3.03" ] || fail "tooltip \"$tip\""
  printf '%s\n' "$tip" | sed -n 2p | grep -Eq '^(probing stopped, )?[0-9]+ hosts?: [0-9]+ up, ' ||
    fail "no counts in the tooltip \"$tip\""
  echo "item $item registered, tooltip \"$tip\""
fi
grep -q "tray kind: $([ "$kind" = xembed ] && echo XEmbed || echo StatusNotifierItem)" "$work/hostwarden.log" ||
  fail "the program chose another kind of tray"

# The close box hides the window while the icon is shown.
"$closewin" "$main"
wait_until 10 unmapped "$main" || fail "the close box did not hide the window"
echo "close box: hidden"

if [ "$kind" = xembed ]; then
  xdotool mousemove "$ix" "$iy" click 1
  sleep 1
  unmapped "$main" || fail "a single click opened the window"
  xdotool mousemove "$ix" "$iy" click --repeat 2 --delay 80 1
  wait_until 10 mapped "$main" || fail "a double click did not show the window"
  echo "single click: nothing; double click: shown"

  # The menu: shown at a right click, Stop Service the default while probing.
  popup() {
    local w
    for w in $(xdotool search --onlyvisible --class '^hostwarden$' 2>/dev/null); do
      [ "$w" = "$main" ] || [ "$w" = "$icon" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "$WIDTH" -gt 100 ] && [ "$HEIGHT" -gt 100 ]; then
        echo "$w"
        return 0
      fi
    done
    return 1
  }
  no_popup() { ! popup >/dev/null; }
  # choose KEY: the menu item with that mnemonic. Without a window manager the shown
  # main window keeps the keyboard focus; with the focus on the root window the keys
  # go to the window under the pointer, the menu.
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  choose() {
    eval "$(xdotool getwindowgeometry --shell "$(popup)")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    xdotool windowfocus "$root"
    xdotool key "$1"
    wait_until 10 no_popup || fail "the menu stayed open after its key $1"
  }
  mkdir -p "$shots"
  xdotool mousemove "$ix" "$iy" click 3
  wait_until 10 popup >/dev/null || fail "no menu at the right click"
  import -window root "$shots/tray-xembed-probing.png"
  choose p # Sto&p Service
  xdotool mousemove "$ix" "$iy" click 3
  wait_until 10 popup >/dev/null || fail "no menu at the second right click"
  import -window root "$shots/tray-xembed-paused.png"
  echo "menu shown twice; screenshots in $shots"
  choose x # E&xit
else
  "$watcher" menu "$item" >"$work/menu-probing.txt"
  grep -qx "S_tart Service enabled=0" "$work/menu-probing.txt" || fail "menu while probing: $(cat "$work/menu-probing.txt")"
  grep -qx "Sto_p Service enabled=1" "$work/menu-probing.txt" || fail "menu while probing: $(cat "$work/menu-probing.txt")"
  "$watcher" activate "$item"
  wait_until 10 mapped "$main" || fail "Activate did not show the window"
  echo "Activate: shown"
  "$watcher" click "$item" "Sto_p Service"
  sleep 0.5
  "$watcher" menu "$item" >"$work/menu-paused.txt"
  grep -qx "S_tart Service enabled=1" "$work/menu-paused.txt" || fail "menu while paused: $(cat "$work/menu-paused.txt")"
  grep -qx "Sto_p Service enabled=0" "$work/menu-paused.txt" || fail "menu while paused: $(cat "$work/menu-paused.txt")"
  echo "menu follows the service state:"
  sed 's/^/  /' "$work/menu-paused.txt"
  mkdir -p "$shots"
  import -window root "$shots/tray-sni.png"
  "$watcher" click "$item" "E_xit"
fi

# Exit from the tray menu runs the close sequence and ends the program.
for _ in $(seq 300); do kill -0 "$hw" 2>/dev/null || break; sleep 0.1; done
kill -0 "$hw" 2>/dev/null && fail "Exit from the tray menu did not end the program"
rc=0
wait "$hw" || rc=$?
[ "$rc" -eq 0 ] || fail "the program ended with $rc"
test -f "$XDG_CONFIG_HOME/autostart/hostwarden.desktop" || fail "the close sequence did not run"
echo "Exit: ended with 0 after the close sequence"
echo "PASS ($kind)"
