# Sourced by the end-to-end tests and the benchmarks that need X: an X server of our own with a
# tray host, and ways to find Tolvane's windows on it. Kills only the PIDs it started.

x_pids=()
x_cleanup() {
  local p
  for p in "${x_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${x_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
    kill -9 "$p" 2>/dev/null
  done
  x_pids=()
}

x_require() {
  local missing=() t
  for t in Xvfb trayer xdotool xwininfo import; do
    command -v "$t" >/dev/null || missing+=("$t")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "FAIL: missing tools: ${missing[*]} (scripts/setup installs them)" >&2
    return 1
  fi
}

# Starts Xvfb on a free display (-displayfd) and exports DISPLAY. $1: folder for logs; any
# further arguments go to Xvfb.
x_start_server() {
  local dir=$1 fd_file="$1/display"
  shift
  : > "$fd_file"
  exec {xfd}> "$fd_file"
  Xvfb -displayfd "$xfd" -screen 0 1024x768x24 -nolisten tcp "$@" > "$dir/xvfb.log" 2>&1 &
  x_pids+=($!)
  exec {xfd}>&-
  for _ in $(seq 200); do [ -s "$fd_file" ] && break; sleep 0.02; done
  [ -s "$fd_file" ] || { echo "FAIL: Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(tr -d '\n' < "$fd_file")"
  # No session bus: Qt then docks its tray icon through the X tray protocol (XEmbed).
  unset DBUS_SESSION_BUS_ADDRESS
  export QT_QPA_PLATFORM=xcb
  export XDG_RUNTIME_DIR="$dir/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

x_start_tray() {
  trayer --edge top --align left --widthtype pixel --width 200 --height 32 --SetDockType true \
    --transparent false > "$1/trayer.log" 2>&1 &
  x_pids+=($!)
  # The tray host is ready once it owns the tray selection of screen 0.
  for _ in $(seq 200); do
    xdotool search --class trayer >/dev/null 2>&1 && return 0
    sleep 0.02
  done
  echo "FAIL: trayer did not start" >&2
  return 1
}

x_root() { xwininfo -root | awk '/Window id/{print $4}'; }

# The docked tray icon of process $1: its viewable window whose parent is not the root.
x_docked_icon() {
  local root w parent
  root=$(x_root)
  for w in $(xdotool search --pid "$1" 2>/dev/null); do
    parent=$(xwininfo -children -id "$w" 2>/dev/null | awk '/Parent window id/{print $4}')
    [ -n "$parent" ] && [ "$parent" != "$root" ] || continue
    xwininfo -id "$w" 2>/dev/null | grep -q 'IsViewable' && { echo "$w"; return 0; }
  done
  return 1
}

# The main window of process $1 ("Tolvane v" and the version), mapped or not.
x_dialog() { xdotool search --all --pid "$1" --name '^Tolvane v[0-9]+\.[0-9]+$' 2>/dev/null | head -1; }

x_is_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'IsViewable'; }
