# shellcheck shell=bash
# Sourced after ../lib/work_dir.sh, as nobody: a KDE session of its own WITH its screen locker,
# for the lock tests and their bench. kwin_lock_session_start brings up, in $work:
#   - a private system bus with logind's mock and a session "auto" on seat0 (with no
#     XDG_SESSION_ID, KDE's locker and Tolvane both look that one up): logind's Lock and Unlock
#     signals lock and unlock the screen, and the locker sets the session's LockedHint;
#   - a session bus; kwin_wayland --virtual as kwin_libei_e2e.sh starts it, but with its lock
#     screen (kscreenlocker_greet, which needs Plasma's workspace packages) and no lock on idle;
#     the locker's and the greeter's log lines, with their times (the keys that reach the lock
#     screen and its PAM attempts among them), go to kwin-N.err;
#   - Tolvane allowed in the portal's permission store, its desktop file and program where the
#     portal looks; foot running `cat >> $kwin_out` with the focus.
# Needs: $tolvane, $desktop_file, $here (this folder).

kwin_wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.1
  done
}
kde_desktop() { /usr/bin/python3 "$here/kde_desktop.py" "$@"; }

kwin_lock_session_start() {
  local tool
  for tool in kwin_wayland foot dbus-daemon /usr/libexec/xdg-desktop-portal \
    /usr/lib/x86_64-linux-gnu/libexec/kscreenlocker_greet; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (the Debian 13 root's packages)"
  done
  export HOME=$work LC_ALL=C.UTF-8
  export XDG_RUNTIME_DIR=$work/xdg XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
  export XDG_DATA_DIRS=$work/share:/usr/local/share:/usr/share
  export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland
  unset DISPLAY XDG_SESSION_ID
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$work/share/applications" "$work/bin"
  cp "$desktop_file" "$work/share/applications/"
  ln -s "$tolvane" "$work/bin/tolvane"
  export PATH=$work/bin:$PATH
  printf '[Layout]\nLayoutList=de\nUse=true\n' >"$XDG_CONFIG_HOME/kxkbrc"
  printf '[Daemon]\nAutolock=false\n' >"$XDG_CONFIG_HOME/kscreenlockerrc"

  dbus-daemon --session --fork --nopidfile --print-address=3 --print-pid=4 \
    3>"$work/system-bus.address" 4>"$work/system-bus.pid" || fail "no system bus"
  pids+=("$(cat "$work/system-bus.pid")")
  DBUS_SYSTEM_BUS_ADDRESS=$(cat "$work/system-bus.address")
  export DBUS_SYSTEM_BUS_ADDRESS
  python3 -m dbusmock --system -t logind >"$work/logind.err" 2>&1 &
  pids+=($!)
  kwin_wait_for 20 "the mocked logind" gdbus introspect --system --dest org.freedesktop.login1 \
    --object-path /org/freedesktop/login1 >/dev/null 2>&1
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.DBus.Mock.AddSession auto seat0 65534 nobody true >/dev/null ||
    fail "logind's mock took no session"

  export WAYLAND_DISPLAY=wl-tolvane QT_QPA_PLATFORM=wayland
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
    >"$work/dbus.out" 2>"$work/dbus.err" &
  kwin_bus_pid=$!
  pids+=("$kwin_bus_pid")
  kwin_wait_for 10 "the session bus" test -S "$XDG_RUNTIME_DIR/bus"
  kwin_start
  kde_desktop permit tolvane yes >"$work/permit.out" 2>&1 || fail "the permission store failed"
  kwin_out=$work/out.txt
  kwin_foot_start
}

# The document portal's FUSE mount goes with the bus; the runtime folder only after it.
kwin_lock_cleanup() {
  kill "$kwin_bus_pid" 2>/dev/null
  local deadline=$((SECONDS + 5))
  while grep -qF " $XDG_RUNTIME_DIR/doc " /proc/mounts && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  grep -qF " $XDG_RUNTIME_DIR/doc " /proc/mounts && fusermount3 -u -z "$XDG_RUNTIME_DIR/doc"
  work_cleanup
}

# kwin_start: kwin (again), its log kwin-N.err ($kwin_log), until its keyboard service answers.
kwin_runs=0
kwin_start() {
  kwin_runs=$((kwin_runs + 1))
  kwin_log=$work/kwin-$kwin_runs.err
  rm -f "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY.lock"
  QT_QPA_PLATFORM=offscreen KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
    QT_LOGGING_RULES='kscreenlocker*=true;*greet*=true' \
    QT_MESSAGE_PATTERN='%{time hh:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}' \
    kwin_wayland --virtual --socket "$WAYLAND_DISPLAY" --no-global-shortcuts \
    --width 1024 --height 768 >"$work/kwin-$kwin_runs.out" 2>"$kwin_log" &
  kwin_pid=$!
  pids+=("$kwin_pid")
  kwin_wait_for 30 "kwin's socket" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
  kde_desktop wait-name org.kde.KWin 20 || fail "kwin never took its bus name"
  kde_desktop wait-name org.kde.keyboard 20 || fail "kwin's keyboard service never appeared"
  kde_desktop wait-name org.freedesktop.ScreenSaver 20 || fail "kwin's screen locker never appeared"
}
kwin_foot_start() {
  rm -f "$work/foot-started"
  foot --config=/dev/null -e sh -c "stty -echo; touch '$work/foot-started'; cat >> '$kwin_out'" \
    >>"$work/foot.out" 2>>"$work/foot.err" &
  pids+=($!)
  kwin_wait_for 20 "foot" test -f "$work/foot-started"
  sleep 0.5 # foot maps its window after its shell started
}

# The calls that lock and unlock, as the desktop makes them, and what they lead to.
screensaver() {  # screensaver METHOD [ARG]: org.freedesktop.ScreenSaver
  timeout 15 gdbus call --session --dest org.freedesktop.ScreenSaver --object-path /ScreenSaver \
    --method "org.freedesktop.ScreenSaver.$1" "${@:2}" >/dev/null || fail "ScreenSaver.$1 failed"
}
logind_session() {  # logind_session Lock|Unlock: logind's signal to the session
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1/session/auto \
    --method "org.freedesktop.login1.Session.$1" >/dev/null || fail "logind's $1 failed"
}
screensaver_active() {
  gdbus call --session --dest org.freedesktop.ScreenSaver --object-path /ScreenSaver \
    --method org.freedesktop.ScreenSaver.GetActive 2>/dev/null | grep -q true
}
locked_hint() {
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1/session/auto \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.login1.Session LockedHint \
    2>/dev/null | grep -q true
}
fully_locked() { screensaver_active && locked_hint; }
fully_unlocked() { ! screensaver_active && ! locked_hint; }
# locker_lines TEXT: how many lines of the locker's and the greeter's logs hold TEXT. Each key
# that reaches the locked screen is "User activity detected"; a password submitted to PAM is
# "responding to interactive authenticator".
locker_lines() { cat "$work"/kwin-*.err 2>/dev/null | grep -cF -- "$1"; }
