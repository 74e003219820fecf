# shellcheck shell=bash
# Sourced after ../lib/work_dir.sh: a GNOME session of its own, headless, for tests that type
# into it. gnome_session_start brings up, in $work and as the account the script runs as:
#   - a private system bus with logind (dbusmock's template) and locale1 (a mock naming de),
#     which is all of the system the shell asks for;
#   - a session bus whose activated services (the portal and its GNOME back-end, dconf) see
#     XDG_CURRENT_DESKTOP=GNOME, XDG_SESSION_TYPE=wayland, the compositor's WAYLAND_DISPLAY and
#     data folders holding tolvane.desktop, as they would on a desktop where the package is
#     installed (the portal's host registry looks the program up there);
#   - pipewire (the portal's Start never answers without it);
#   - gnome-shell --headless on one virtual monitor, its input sources us and de with de active;
#   - foot running `stty -echo; tee -a $gnome_out` with the focus: $gnome_out is what it received,
#     and foot shows it too. A script that wants another window with the focus names the
#     function that opens it in $gnome_window (it ends with gnome_leave_overview).
# Every PID goes to $pids; services the buses start for themselves end with their bus, and the
# calling script runs in a PID namespace of its own (gnome_session_isolate) so that none
# outlives it.
# Needs: TOLVANE (the program, for the desktop file's Exec line) and res/tolvane.desktop.

gnome_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# gnome_session_isolate SCRIPT ARG...: as root, runs the script again in a PID namespace of its
# own as nobody (the shell, the portal and foot are a user's programs); whatever it leaves
# running ends with it. As any other account, returns.
gnome_session_isolate() {
  [ "$(id -u)" -eq 0 ] || return 0
  exec unshare --pid --fork --kill-child --mount-proc --propagation=unchanged \
    setpriv --reuid=nobody --regid=nogroup --clear-groups bash "$@"
}

gnome_wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}

# gnome_bus FILE: starts a bus of the session kind, its address and PID written to FILE.
gnome_bus() {
  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
    3>"$1.address" 4>"$1.pid" || fail "dbus-daemon did not start"
  pids+=("$(cat "$1.pid")")
}

# gnome_input_sources ACTIVE: the desktop's sources stay us then de; ACTIVE comes first in the
# list of the most recently used, which is how GNOME marks the active one.
gnome_input_sources() {
  local other=us
  [ "$1" = us ] && other=de
  gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'us'), ('xkb', 'de')]"
  gsettings set org.gnome.desktop.input-sources mru-sources "[('xkb', '$1'), ('xkb', '$other')]"
  gsettings set org.gnome.desktop.input-sources current 0 2>/dev/null || true
}

# gnome_session_start [BEFORE_SHELL [AFTER_SHELL]]: the whole session; BEFORE_SHELL, a
# function, runs once both buses are up and before the shell starts (what the shell looks for
# only at its start); AFTER_SHELL once the shell answers, before foot starts.
gnome_session_start() {
  local tool
  for tool in gnome-shell pipewire foot dbus-daemon gsettings; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (the Debian 13 root has it)"
  done
  python3 -c 'import dbusmock' 2>/dev/null || fail "python3-dbusmock is not installed"
  [ -x /usr/libexec/xdg-desktop-portal-gnome ] || fail "xdg-desktop-portal-gnome is not installed"

  export HOME=$work LC_ALL=C.UTF-8 LANG=C.UTF-8
  export XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
  export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=gnome
  export GSETTINGS_BACKEND=dconf NO_AT_BRIDGE=1 GTK_A11Y=none
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$work/share/applications" "$XDG_CONFIG_HOME"
  # The installed desktop file, with the Exec line the package's would resolve to.
  sed "s|^Exec=.*|Exec=${TOLVANE:?}|" "$gnome_dir/../../../res/tolvane.desktop" \
    >"$work/share/applications/tolvane.desktop"
  export XDG_DATA_DIRS=$work/share:/usr/local/share:/usr/share

  gnome_bus "$work/system-bus"
  DBUS_SYSTEM_BUS_ADDRESS=$(cat "$work/system-bus.address")
  export DBUS_SYSTEM_BUS_ADDRESS
  python3 -m dbusmock --system -t logind >"$work/logind.err" 2>&1 &
  pids+=($!)
  python3 -m dbusmock --system org.freedesktop.locale1 /org/freedesktop/locale1 \
    org.freedesktop.locale1 >"$work/locale1.err" 2>&1 &
  pids+=($!)
  gnome_wait_for 20 "the mocked locale1" gdbus introspect --system \
    --dest org.freedesktop.locale1 --object-path /org/freedesktop/locale1 --only-properties \
    >/dev/null 2>&1
  gdbus call --system --dest org.freedesktop.locale1 --object-path /org/freedesktop/locale1 \
    --method org.freedesktop.DBus.Mock.AddProperties org.freedesktop.locale1 \
    "{'X11Layout': <'de'>, 'X11Model': <'pc105'>, 'X11Variant': <''>, 'X11Options': <''>,
      'Locale': <['LANG=C.UTF-8']>, 'VConsoleKeymap': <'de'>}" >/dev/null ||
    fail "locale1's mock took no properties"
  gnome_wait_for 20 "the mocked logind" gdbus introspect --system \
    --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 >/dev/null 2>&1

  gnome_bus "$work/session-bus"
  DBUS_SESSION_BUS_ADDRESS=$(cat "$work/session-bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  gnome_input_sources de
  [ $# -eq 0 ] || "$1"

  pipewire >"$work/pipewire.err" 2>&1 &
  pids+=($!)
  gnome_wait_for 20 "pipewire's socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  gnome_shell_start
  [ $# -lt 2 ] || "$2"
  "${gnome_window:-gnome_foot_start}"
}

# gnome_shell_start: gnome-shell on the buses, until its remote desktop answers ($gnome_shell_pid;
# its log is gnome-shell.err, then gnome-shell-2.err and so on when started again).
gnome_shell_runs=0
gnome_shell_start() {
  gnome_shell_runs=$((gnome_shell_runs + 1))
  local log=$work/gnome-shell.err
  [ "$gnome_shell_runs" -eq 1 ] || log=$work/gnome-shell-$gnome_shell_runs.err
  # A shell that was killed leaves its socket behind.
  rm -f "$XDG_RUNTIME_DIR/wl-gnome" "$XDG_RUNTIME_DIR/wl-gnome.lock"
  gnome-shell --headless --wayland --no-x11 --virtual-monitor 1024x768 \
    --wayland-display=wl-gnome >"$log" 2>&1 &
  gnome_shell_pid=$!
  pids+=("$gnome_shell_pid")
  gnome_wait_for 60 "gnome-shell's Wayland socket" test -S "$XDG_RUNTIME_DIR/wl-gnome"
  export WAYLAND_DISPLAY=wl-gnome
  gnome_wait_for 60 "gnome-shell on the session bus" gdbus introspect --session \
    --dest org.gnome.Shell --object-path /org/gnome/Shell >/dev/null 2>&1
  gnome_wait_for 30 "mutter's remote desktop" gdbus introspect --session \
    --dest org.gnome.Mutter.RemoteDesktop --object-path /org/gnome/Mutter/RemoteDesktop \
    >/dev/null 2>&1
  # The rest of the environment the bus had from its start.
  dbus-update-activation-environment WAYLAND_DISPLAY ||
    fail "the session bus took no activation environment"
}

# gnome_foot_start: foot running `stty -echo; tee -a $gnome_out`, with the focus.
gnome_foot_start() {
  gnome_out=$work/foot-out.txt
  rm -f "$work/foot-started"
  foot --config=/dev/null -e sh -c "stty -echo; touch '$work/foot-started'; tee -a '$gnome_out'" \
    >>"$work/foot.err" 2>&1 &
  gnome_foot_pid=$!
  pids+=("$gnome_foot_pid")
  gnome_wait_for 30 "foot's shell" test -f "$work/foot-started"
  sleep 1  # foot maps its window after its shell started
  gnome_leave_overview
}

# The shell starts in the Overview; leaving it gives the focus to the window just opened (a
# window opened after a key press would not take the focus).
gnome_leave_overview() {
  python3 "$gnome_dir/shell_hand.py" keys Escape >"$work/hand-overview.out" 2>&1 ||
    fail "could not leave the Overview"
}
