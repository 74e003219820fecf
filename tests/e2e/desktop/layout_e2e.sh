#!/usr/bin/env bash
# The layout trace (and so uinput) looks characters up in when --layout is not given, from
# real desktop settings: GNOME's input sources through dconf under a private session bus,
# switched while the program runs; KDE's kxkbrc with a layout service on the bus; systemd-
# localed on a private system bus. Each case scans "zya", whose keys differ in us, de and fr.
# Usage: layout_e2e.sh TOLVANE TOLVANE_SCANNER [CASE]  (CASE: run one case on the current bus)
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE TOLVANE_SCANNER}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER}
case_name=${3:-}
py=/usr/bin/python3  # the system's, with python3-gi and python3-dbusmock
. "$(dirname "$0")/../lib/work_dir.sh"

# The keys pressed for "zya" in each layout (z and y swap on de; z, a move on fr).
declare -A keys=([us]="5A 59 41" [de]="59 5A 41" [fr]="57 59 51")

wait_for() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.05
  done
}

start_tolvane() {
  printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{NONE}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
    '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$work/tolvane.ini"
  "$tolvane" --headless --output=trace --config-dir="$work" >"$work/trace.out" 2>"$work/tolvane.err" &
  tolvane_pid=$!
  pids+=("$tolvane_pid")
  wait_for 10 "the layout line" grep -q "keyboard layout for typing" "$work/tolvane.err"
}

# scan LAYOUT: one barcode, then the keys it produced must be that layout's.
scan() {
  local before
  before=$(grep -c ' down$' "$work/trace.out")
  "$scanner" --config-dir="$work" --port=5 --wait-connect=20 zya >>"$work/scan.out" 2>&1 ||
    fail "the scanner failed"
  wait_for 10 "three keys" eval "[ \$(grep -c ' down\$' '$work/trace.out') -ge $((before + 3)) ]"
  local got
  got=$(grep ' down$' "$work/trace.out" | grep -v ' A0 ' | tail -n 3 | awk '{print $2}' | xargs)
  [ "$got" = "${keys[$1]}" ] || fail "$case_name: expected the $1 keys (${keys[$1]}), got $got"
}

stop_tolvane() {
  kill -TERM "$tolvane_pid"
  wait "$tolvane_pid" || fail "tolvane ended with $?"
  echo "--- $case_name: said at start and on each switch:"
  grep 'keyboard layout' "$work/tolvane.err"
}

said() { grep -qF -- "$1" "$work/tolvane.err" || fail "$case_name: never said: $1"; }

case "$case_name" in
  gnome)
    gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'us'), ('xkb', 'de+nodeadkeys')]"
    gsettings set org.gnome.desktop.input-sources mru-sources "[('xkb', 'de+nodeadkeys'), ('xkb', 'us')]"
    start_tolvane
    scan de
    gsettings set org.gnome.desktop.input-sources mru-sources "[('xkb', 'us'), ('xkb', 'de+nodeadkeys')]"
    scan us
    # A source removed from the list no longer counts, even when it was the last one used.
    gsettings set org.gnome.desktop.input-sources mru-sources "[('xkb', 'de+nodeadkeys')]"
    gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'fr'), ('xkb', 'us')]"
    scan fr
    stop_tolvane
    said "keyboard layout for typing: de, variant nodeadkeys, from GNOME input sources"
    said "keyboard layout for typing: fr, from GNOME input sources"
    exit 0 ;;
  gnome-unknown)
    gsettings set org.gnome.desktop.input-sources sources "[('xkb', 'de+nosuchvariant')]"
    start_tolvane
    scan us
    stop_tolvane
    said "passed over GNOME input sources: unknown keyboard layout 'de:nosuchvariant'"
    exit 0 ;;
  kde)
    mkdir -p "$XDG_CONFIG_HOME"
    printf '[Layout]\nLayoutList=de,fr\nUse=true\nVariantList=,\n' >"$XDG_CONFIG_HOME/kxkbrc"
    start_tolvane
    scan de  # no layout service yet: the first of the list
    said "KDE's layout service did not answer"
    "$py" -m dbusmock org.kde.keyboard /Layouts org.kde.KeyboardLayouts >"$work/kde-mock.log" 2>&1 &
    pids+=($!)
    wait_for 10 "the layout service" gdbus introspect --session --dest org.kde.keyboard \
      --object-path /Layouts >/dev/null 2>&1
    gdbus call --session --dest org.kde.keyboard --object-path /Layouts \
      --method org.freedesktop.DBus.Mock.AddMethod org.kde.KeyboardLayouts getLayout '' u \
      'ret = 1' >/dev/null || fail "cannot script the layout service"
    # Plasma says each switch with layoutChanged; the program keeps what it last heard and
    # never waits for the service while a barcode is typed.
    kde_switch() {
      gdbus call --session --dest org.kde.keyboard --object-path /Layouts \
        --method org.freedesktop.DBus.Mock.EmitSignal org.kde.KeyboardLayouts layoutChanged u \
        "[<uint32 $1>]" >/dev/null || fail "cannot send layoutChanged"
    }
    kde_switch 1
    scan fr
    kde_switch 0  # the signal alone: getLayout still answers 1
    scan de
    stop_tolvane
    said "keyboard layout for typing: fr, from KDE keyboard settings (kxkbrc)"
    said "keyboard layout for typing: de, from KDE keyboard settings (kxkbrc)"
    exit 0 ;;
  locale1)
    "$py" -m dbusmock --system org.freedesktop.locale1 /org/freedesktop/locale1 \
      org.freedesktop.locale1 >"$work/locale1-mock.log" 2>&1 &
    pids+=($!)
    wait_for 10 "the localed mock" gdbus introspect --system --dest org.freedesktop.locale1 \
      --object-path /org/freedesktop/locale1 >/dev/null 2>&1
    gdbus call --system --dest org.freedesktop.locale1 --object-path /org/freedesktop/locale1 \
      --method org.freedesktop.DBus.Mock.AddProperties org.freedesktop.locale1 \
      "{'X11Layout': <'fr,us'>, 'X11Variant': <''>, 'X11Options': <''>, 'X11Model': <'pc105'>}" \
      >/dev/null || fail "cannot script the localed mock"
    start_tolvane
    scan fr
    stop_tolvane
    said "keyboard layout for typing: fr, from systemd-localed (X11Layout)"
    exit 0 ;;
  "") ;;
  *) fail "unknown case $case_name" ;;
esac

for t in dbus-run-session dbus-daemon gsettings gdbus; do
  command -v "$t" >/dev/null || fail "missing $t (scripts/setup installs it)"
done
"$py" -c 'import dbusmock' 2>/dev/null || fail "missing python3-dbusmock (scripts/setup installs it)"

# Each case in a fresh home and on a fresh session bus. The bus must see the home from its
# start: dconf-service, started by it, writes where its own environment says.
run_case() {
  local name=$1 desktop=$2 home="$work/home-$1"
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/runtime \
    XDG_CURRENT_DESKTOP=$desktop XDG_SESSION_TYPE= WAYLAND_DISPLAY= DISPLAY= \
    GSETTINGS_BACKEND=dconf dbus-run-session -- bash "$0" "$tolvane" "$scanner" "$name" ||
    fail "case $name failed"
}

# A system bus of our own for localed: none of the machine's services answer on it.
system_bus() {
  local config="$work/system-bus.conf"
  sed 's|<type>session</type>|<type>system</type>|' /usr/share/dbus-1/session.conf >"$config"
  dbus-daemon --config-file="$config" --fork --print-address=1 --print-pid=1 >"$work/sysbus" ||
    fail "cannot start a private system bus"
  export DBUS_SYSTEM_BUS_ADDRESS=$(sed -n 1p "$work/sysbus")
  pids+=("$(sed -n 2p "$work/sysbus")")
}
system_bus

run_case gnome ubuntu:GNOME
run_case gnome-unknown GNOME
run_case kde KDE
run_case locale1 sway
echo "PASS: desktop layouts followed"
