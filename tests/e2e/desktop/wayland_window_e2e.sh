#!/usr/bin/env bash
# The window as a native Wayland window (QT_QPA_PLATFORM=wayland) under a headless sway, with
# the tray icon on a private session bus (a watcher of our own): hidden to the icon at start,
# shown by activating the icon, hidden again with its Hide button (Return, typed by wtype),
# shown again. A screenshot of it (grim) is left at $SCREENSHOT when that is set.
# Usage: wayland_window_e2e.sh TOLVANE
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/work_dir.sh"

for t in sway swaymsg grim wtype dbus-run-session gdbus; do
  command -v "$t" >/dev/null || fail "missing $t (scripts/setup installs it)"
done
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
  fail "missing Qt's Wayland platform (qt6-wayland; scripts/setup installs it)"

# sway will not run as root: it runs as nobody, in folders nobody may use. Root's own
# clients still reach its sockets.
chmod 755 "$work"
compositor_user=()
if [ "$(id -u)" -eq 0 ]; then
  compositor_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p "$work/runtime" && chown 65534:65534 "$work/runtime"
else
  mkdir -p "$work/runtime"
fi
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
printf 'output HEADLESS-1 resolution 800x600\nxwayland disable\n' >"$work/sway.cfg"
HOME=$work WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  "${compositor_user[@]}" sway -c "$work/sway.cfg" >"$work/sway.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  socket=$(ls "$XDG_RUNTIME_DIR" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -1)
  ipc=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -1)
  [ -n "$socket" ] && [ -n "$ipc" ] && break
  sleep 0.05
done
[ -n "$socket" ] || fail "sway did not start"
export WAYLAND_DISPLAY=$socket SWAYSOCK=$ipc QT_QPA_PLATFORM=wayland
unset DISPLAY
mkdir -p "$work/cfg"
printf '%s\r\n' '[COM]' 5 >"$work/cfg/tolvane.ini"

cat >"$work/inside.sh" <<'INNER'
set -u
wait_for() {
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
# The window is in sway's tree only while it is shown.
shown() { swaymsg -t get_tree | grep -q '"app_id": "tolvane"'; }
hidden() { ! shown; }
/usr/bin/python3 "$here/sni_watcher.py" >"$work/watcher.out" 2>"$work/watcher.err" &
watcher=$!
wait_for 200 grep -q watching "$work/watcher.out" || { echo "watcher did not start"; exit 1; }
# Keystrokes are not what this test is about: trace needs no device.
"$tolvane" --output=trace --layout=us --config-dir="$work/cfg" >"$work/app.out" 2>"$work/app.err" &
app=$!
stop() { kill "$app" "$watcher"; wait "$app" "$watcher" 2>/dev/null; }
wait_for 200 grep -q '^registered' "$work/watcher.out" || { echo "no icon"; stop; exit 1; }
# The icon goes away while the window is shown and registers anew (under a new bus name)
# when it hides again: the latest registration is the icon.
activate() {
  read -r _ service path < <(grep '^registered' "$work/watcher.out" | tail -n 1)
  gdbus call --session --dest "$service" --object-path "$path" \
    --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
}
sleep 0.5
hidden && echo "step=hidden at start"
activate
wait_for 100 shown && echo "step=shown by the icon"
sleep 0.5
grim "$work/window.png" && echo "step=screenshot"
swaymsg -t get_tree >"$work/tree.json"
registrations=$(grep -c '^registered' "$work/watcher.out")
# A headless seat takes a new virtual keyboard only after a moment, and may drop the
# first key of it: wait first, and press again while the window stays.
for _ in 1 2 3; do
  wtype -s 500 -k Return
  wait_for 40 hidden && break
done
hidden && echo "step=hidden by its button"
wait_for 100 eval '[ $(grep -c "^registered" "$work/watcher.out") -gt $registrations ]'
activate
wait_for 100 shown && echo "step=shown again"
stop
INNER
export work here tolvane
dbus-run-session -- bash "$work/inside.sh" >"$work/result.out" 2>"$work/bus.err"
cat "$work/result.out"
for step in "hidden at start" "shown by the icon" "screenshot" "hidden by its button" \
  "shown again"; do
  grep -qx "step=$step" "$work/result.out" || fail "the window was not $step"
done
grep -q '"shell": "xdg_shell"' "$work/tree.json" || fail "the window is no native Wayland window"
[ -n "${SCREENSHOT:-}" ] && cp "$work/window.png" "$SCREENSHOT"
echo "PASS: a native Wayland window that hides and shows again"
