#!/usr/bin/env bash
# --output=auto in the sessions people log into: what it picks and says at start in an X11
# session and in GNOME and KDE Wayland sessions (XWayland's DISPLAY set, a compositor socket
# present); and, in the window program, the warning when only X11 can be used in a Wayland
# session with no tray: a notification through the desktop's notification service (a mock on
# a private session bus) and the window shown.
# Usage: session_e2e.sh TOLVANE
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE}
py=/usr/bin/python3
. "$(dirname "$0")/../lib/work_dir.sh"
. "$(dirname "$0")/../lib/x_session.sh"
trap 'x_cleanup; work_cleanup' EXIT

wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.05
  done
}

x_require || exit 1
x_start_server "$work" || exit 1
# A compositor's socket: the program only checks that one is there.
mkdir -p "$XDG_RUNTIME_DIR"
"$py" -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "$XDG_RUNTIME_DIR/wayland-7" || fail "cannot make a socket"
uinput_usable=no
[ -w /dev/uinput ] && uinput_usable=yes

# start_line NAME ENV...: the line the headless program says about its output.
start_line() {
  local name=$1 dir="$work/$1"
  shift
  mkdir -p "$dir"
  env "$@" "$tolvane" --headless --config-dir="$dir" >"$dir/out" 2>"$dir/err" &
  local pid=$!
  pids+=("$pid")
  wait_for 10 "$name's start line" grep -q "typing through" "$dir/err"
  kill -TERM "$pid"
  wait "$pid" || fail "$name: tolvane ended with $?"
  grep -m1 "typing through" "$dir/err"
}

# expect NAME LINE WANT...: every WANT is in LINE.
expect() {
  local name=$1 line=$2 want
  shift 2
  echo "$name: $line"
  for want in "$@"; do
    case "$line" in *"$want"*) ;; *) fail "$name: expected \"$want\" in: $line" ;; esac
  done
}

wayland_env=(XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-7)
if [ "$uinput_usable" = yes ]; then
  wayland_want="typing through uinput: a Wayland session (XDG_SESSION_TYPE=wayland)"
  wayland_want2=$wayland_want
else
  # The socket here answers no Wayland client: the virtual keyboard is passed over first.
  wayland_want="typing through X11 (XTest): a Wayland session (XDG_SESSION_TYPE=wayland); only X11 programs receive the barcodes, native Wayland windows do not. Passed over the compositor's virtual keyboard: "
  wayland_want2="; uinput: Cannot open /dev/uinput"
fi

expect "X11 session" "$(start_line x11 XDG_SESSION_TYPE=x11 XDG_CURRENT_DESKTOP=GNOME)" \
  "typing through X11 (XTest): an X11 session (XDG_SESSION_TYPE=x11)"
expect "GNOME Wayland session" \
  "$(start_line gnome "${wayland_env[@]}" XDG_CURRENT_DESKTOP=GNOME)" "$wayland_want" \
  "$wayland_want2"
expect "KDE Wayland session" "$(start_line kde "${wayland_env[@]}" XDG_CURRENT_DESKTOP=KDE)" \
  "$wayland_want" "$wayland_want2"
expect "Wayland session, compositor gone" \
  "$(start_line gone XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-9)" \
  "no compositor listens at WAYLAND_DISPLAY=wayland-9"
[ "$uinput_usable" = yes ] && { echo "PASS (uinput usable here: no warning to show)"; exit 0; }

# The window program with no tray: the warning goes to the notification service and the
# window shows. Both on a session bus of our own.
cat >"$work/window.sh" <<'INNER'
set -u
/usr/bin/python3 -m dbusmock --template notification_daemon -l "$work/notify.log" \
  >"$work/notify.out" 2>&1 &
mock=$!
for _ in $(seq 100); do
  gdbus introspect --session --dest org.freedesktop.Notifications \
    --object-path /org/freedesktop/Notifications >/dev/null 2>&1 && break
  sleep 0.05
done
XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-7 XDG_CURRENT_DESKTOP=GNOME \
  "$tolvane" --config-dir="$work/window" >"$work/window.out" 2>"$work/window.err" &
app=$!
for _ in $(seq 200); do grep -q Notify "$work/notify.log" 2>/dev/null && break; sleep 0.05; done
visible=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l)
kill "$app" "$mock"
wait "$app" "$mock" 2>/dev/null
echo "visible=$visible"
INNER
mkdir -p "$work/window"
result=$(work=$work tolvane=$tolvane dbus-run-session -- bash "$work/window.sh" 2>>"$work/bus.err")
grep -q "Notify.*Barcodes reach only X11 programs" "$work/notify.log" ||
  fail "no notification through org.freedesktop.Notifications"
echo "notification: $(grep -m1 Notify "$work/notify.log" | cut -c1-200)"
case "$result" in visible=0 | "") fail "the window was not shown with the warning" ;; esac
grep -q "typing through X11" "$work/window.err" || fail "the window program said nothing on stderr"
echo "PASS: outputs follow the session"

