#!/usr/bin/env bash
# The tray icon over D-Bus (StatusNotifierItem), as on KDE Plasma and GNOME with the
# AppIndicator extension: under a private session bus with a watcher of our own and a real X
# server with no XEmbed tray, the icon registers, its tooltip carries the connection status,
# and activating it shows the window. With no watcher, the window stays up as before.
# Usage: tray_sni_e2e.sh TOLVANE
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/work_dir.sh"
. "$here/../lib/x_session.sh"
trap 'x_cleanup; work_cleanup' EXIT

x_require || exit 1
x_start_server "$work" || exit 1
mkdir -p "$work/cfg"
printf '%s\r\n' '[COM]' 5 >"$work/cfg/tolvane.ini"

cat >"$work/inside.sh" <<'INNER'
set -u
wait_for() {
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.05; done
  return 1
}
visible() { xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l; }

# No watcher: the window stays up (today's fallback, minimised rather than hidden).
"$tolvane" --config-dir="$work/cfg" >"$work/nowatcher.out" 2>"$work/nowatcher.err" &
app=$!
wait_for 200 eval '[ "$(xdotool search --pid $app 2>/dev/null | wc -l)" -gt 0 ]'
sleep 1.5
echo "nowatcher_windows=$(xdotool search --pid "$app" 2>/dev/null | wc -l)"
kill "$app"; wait "$app" 2>/dev/null

/usr/bin/python3 "$here/sni_watcher.py" >"$work/watcher.out" 2>"$work/watcher.err" &
watcher=$!
wait_for 200 grep -q watching "$work/watcher.out" || { echo "watcher did not start"; exit 1; }
"$tolvane" --config-dir="$work/cfg" >"$work/app.out" 2>"$work/app.err" &
app=$!
wait_for 200 grep -q '^registered' "$work/watcher.out" || { echo "no item registered"; kill $app $watcher; exit 1; }
read -r _ service path < <(grep -m1 '^registered' "$work/watcher.out")
echo "item=$service$path"
sleep 1
echo "visible_before=$(visible)"
gdbus call --session --dest "$service" --object-path "$path" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip \
  >"$work/tooltip.out" 2>&1
echo "tooltip=$(cat "$work/tooltip.out")"
gdbus call --session --dest "$service" --object-path "$path" \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null 2>&1
wait_for 100 eval '[ "$(visible)" -gt 0 ]'
echo "visible_after=$(visible)"
import -window root "$work/after-activate.png" 2>/dev/null
kill "$app" "$watcher"; wait "$app" "$watcher" 2>/dev/null
INNER
export work here tolvane
dbus-run-session -- bash "$work/inside.sh" >"$work/result.out" 2>"$work/bus.err"
cat "$work/result.out"
grep -q '^item=' "$work/result.out" || fail "the icon never registered with the watcher"
grep -qx 'visible_before=0' "$work/result.out" || fail "the window was not hidden to the icon"
grep -q '^tooltip=.*COM5' "$work/result.out" || fail "the tooltip does not carry the status"
grep -q '^visible_after=[1-9]' "$work/result.out" || fail "activating the icon did not show the window"
grep -q '^nowatcher_windows=[1-9]' "$work/result.out" || fail "without a watcher the window went away"
echo "PASS: the tray icon over D-Bus"
