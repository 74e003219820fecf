# shellcheck shell=bash
# Sourced after gnome_session.sh and ../lib/work_dir.sh: the rig's GNOME with its lock screen,
# and a Tolvane to run in it. gnome_lock_services goes to gnome_session_start as its
# BEFORE_SHELL; it adds what the shell needs before it makes a screen shield at all:
#   - GDM's manager on the system bus, with a Version (gnome-shell 48 builds its shield, and
#     org.gnome.ScreenSaver with it, only when GDM says 3.5.91 or later and
#     /run/systemd/seats exists, as it does in the Debian 13 root);
#   - logind's session "auto" on seat0 (with no XDG_SESSION_ID, the shell and Tolvane both
#     look that one up): its Lock and Unlock signals lock and unlock the shell, and the shell
#     sets its LockedHint;
#   - gnome-session's Presence, whose StatusChanged(3) tells the shell the user is idle;
#   - the tests' extension lockhand@tolvane-tests: what the shield shows, every text its
#     password box held, and on request the calls of a shell on a real display (remote access
#     inhibited while the shield is up: mutter then closes every remote-desktop session);
#   - the lock on (lock-enabled true, lock-delay 0).

gnome_lock_services() {
  python3 -m dbusmock --system org.gnome.DisplayManager /org/gnome/DisplayManager/Manager \
    org.gnome.DisplayManager.Manager >"$work/gdm.err" 2>&1 &
  pids+=($!)
  gnome_wait_for 20 "the mocked GDM" gdbus introspect --system \
    --dest org.gnome.DisplayManager --object-path /org/gnome/DisplayManager/Manager >/dev/null 2>&1
  gdbus call --system --dest org.gnome.DisplayManager --object-path /org/gnome/DisplayManager/Manager \
    --method org.freedesktop.DBus.Mock.AddProperty org.gnome.DisplayManager.Manager Version \
    "<'48.0'>" >/dev/null || fail "GDM's mock took no Version"
  gdbus call --system --dest org.gnome.DisplayManager --object-path /org/gnome/DisplayManager/Manager \
    --method org.freedesktop.DBus.Mock.AddMethod org.gnome.DisplayManager.Manager RegisterSession \
    'a{sv}' '' '' >/dev/null || fail "GDM's mock took no RegisterSession"
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.DBus.Mock.AddSession auto seat0 65534 nobody true >/dev/null ||
    fail "logind's mock took no session"
  python3 -m dbusmock --session org.gnome.SessionManager /org/gnome/SessionManager/Presence \
    org.gnome.SessionManager.Presence >"$work/presence.err" 2>&1 &
  pids+=($!)
  gnome_wait_for 20 "the mocked Presence" gdbus introspect --session \
    --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager/Presence >/dev/null 2>&1
  gdbus call --session --dest org.gnome.SessionManager \
    --object-path /org/gnome/SessionManager/Presence --method org.freedesktop.DBus.Mock.AddProperty \
    org.gnome.SessionManager.Presence status "<uint32 0>" >/dev/null ||
    fail "Presence's mock took no status"
  mkdir -p "$HOME/.local/share/gnome-shell/extensions"
  cp -r "$gnome_dir/lockhand@tolvane-tests" "$HOME/.local/share/gnome-shell/extensions/"
  gsettings set org.gnome.shell enabled-extensions "['lockhand@tolvane-tests']"
  gsettings set org.gnome.desktop.screensaver lock-enabled true
  gsettings set org.gnome.desktop.screensaver lock-delay 0
}

# gnome_lock_ready: after each start of the shell, until its shield and the extension answer
# (extensions are enabled last: the shell has then finished starting).
gnome_lock_ready() {
  gnome_wait_for 30 "the shell's screen saver (GDM's mock not seen?)" gdbus introspect --session \
    --dest org.gnome.ScreenSaver --object-path /org/gnome/ScreenSaver >/dev/null 2>&1
  gnome_wait_for 30 "the lockhand extension" gdbus introspect --session --dest org.gnome.Shell \
    --object-path /org/tolvane/LockHand >/dev/null 2>&1
}

# hand FIELD: one field of the extension's State(), as Python prints it (True, False, a list).
hand() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/tolvane/LockHand \
    --method org.tolvane.LockHand.State 2>/dev/null |
    python3 -c 'import ast, json, sys
print(json.loads(ast.literal_eval(sys.stdin.read())[0])[sys.argv[1]])' "$1"
}
emulate_real_display() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/tolvane/LockHand \
    --method org.tolvane.LockHand.SetEmulate "$1" >/dev/null || fail "the extension took no SetEmulate"
}

# portal_dialog_allow: once the portal's "Remote Desktop" dialog has the focus, the answer a
# user gives: "Allow Remote Interaction" on, then Share (the grant is remembered).
portal_dialog_allow() {
  gnome_wait_for 30 "the portal's dialog to take the focus" portal_dialog_focused
  sleep 1  # the dialog takes keys once it is drawn
  python3 "$gnome_dir/shell_hand.py" keys Tab space Tab Tab Return >"$work/hand-allow.out" 2>&1 ||
    fail "could not answer the dialog"
}
portal_dialog_focused() { case $(hand focusClass) in *portal*) ;; *) return 1 ;; esac; }

# The calls that lock, blank, put to sleep and wake the session, as the desktop makes them.
screensaver() {  # screensaver METHOD [ARG]: org.gnome.ScreenSaver
  timeout 15 gdbus call --session --dest org.gnome.ScreenSaver --object-path /org/gnome/ScreenSaver \
    --method "org.gnome.ScreenSaver.$1" "${@:2}" >/dev/null || fail "ScreenSaver.$1 failed"
}
logind_session() {  # logind_session Lock|Unlock: logind's signal to the session
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1/session/auto \
    --method "org.freedesktop.login1.Session.$1" >/dev/null || fail "logind's $1 failed"
}
prepare_for_sleep() {  # prepare_for_sleep true|false
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
    --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.login1.Manager PrepareForSleep \
    b "[<$1>]" >/dev/null || fail "logind's PrepareForSleep failed"
}
presence() {  # presence 3|0: gnome-session says idle, available
  gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager/Presence \
    --method org.freedesktop.DBus.Mock.EmitSignal org.gnome.SessionManager.Presence StatusChanged u \
    "[<uint32 $1>]" >/dev/null || fail "Presence's StatusChanged failed"
}
lock_enabled() { gsettings set org.gnome.desktop.screensaver lock-enabled "$1"; }

shield_active() {
  gdbus call --session --dest org.gnome.ScreenSaver --object-path /org/gnome/ScreenSaver \
    --method org.gnome.ScreenSaver.GetActive 2>/dev/null | grep -q true
}
locked_hint() {
  gdbus call --system --dest org.freedesktop.login1 --object-path /org/freedesktop/login1/session/auto \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.login1.Session LockedHint \
    2>/dev/null | grep -q true
}
# The shell's lock is whole once its shield is locked and logind was told (LockedHint): every
# signal a program can read was sent.
fully_locked() { [ "$(hand locked)" = True ] && locked_hint; }
fully_unlocked() { ! shield_active && ! locked_hint && [ "$(hand mode)" = user ]; }
blanked() { shield_active && [ "$(hand locked)" = False ]; }

# The portal back-end's process, by its bus name (empty while it is not running).
portal_backend_pid() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID \
    org.freedesktop.impl.portal.desktop.gnome 2>/dev/null | grep -o '[0-9]\+' | tail -n 1
}

# After gnome_shell_start: a portal back-end that D-Bus started before this shell (a request
# made while no shell ran) could open no display and serves no session for as long as it runs
# (the desktop's own would have been started with the shell): it goes, and the next call
# starts it with the shell up. One started after the shell may already serve the program's
# renewed session, and stays. Succeeds only when it ended one.
gnome_end_stale_backend() {
  local backend
  backend=$(portal_backend_pid)
  [ -n "$backend" ] || return 1
  [ "$(process_start "$backend")" -lt "$(process_start "$gnome_shell_pid")" ] || return 1
  kill "$backend"
  gnome_wait_for 10 "the back-end started without a display to end" \
    eval "! kill -0 $backend 2>/dev/null"
}
# When PID started, in clock ticks since the host's boot (the 22nd field of its stat; the name
# before it may hold spaces).
process_start() { sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f20; }
