#!/usr/bin/env bash
# tolvane --headless types through the virtual keyboard of real wlroots compositors (sway; the
# list in $TOLVANE_WLR_COMPOSITORS, of sway, cage and labwc), started headless with no input
# device, into foot running `cat > out.txt`: the text read back
# is what the window received. On de: plain and shifted characters, AltGr's @, and à é (which
# de lacks: typed with keymaps made for them), each barcode ended by Enter; then a second
# virtual keyboard standing in for the user's own still types the user's layout. Once with the
# output asked for by name, once picked by auto. Last, sway goes away under a running wedge:
# the wedge keeps running and says so once, for each compositor.
# (Debian 12's cage, 0.1.4, offers no virtual keyboard and Debian 12 has no labwc; Debian 13's
# cage and labwc do.)
# Usage: wayland_vk_e2e.sh TOLVANE TOLVANE_SCANNER VK_STANDIN
set -uo pipefail

tolvane=${1:?usage: $0 TOLVANE TOLVANE_SCANNER VK_STANDIN}
scanner=${2:?usage: $0 TOLVANE TOLVANE_SCANNER VK_STANDIN}
standin=${3:?usage: $0 TOLVANE TOLVANE_SCANNER VK_STANDIN}

# sway will not run as root; the whole rig then runs as nobody, which owns its folder. The
# checkout may sit where nobody cannot even look (root's home is mode 700): the scripts and the
# programs nobody runs are copied to a folder of their own first.
if [ "$(id -u)" -eq 0 ]; then
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  mkdir "$stage/wayland" "$stage/lib" "$stage/bin"
  cp "$0" "$stage/wayland/" &&
    cp "$(dirname "$0")/../lib/work_dir.sh" "$stage/lib/" &&
    cp "$tolvane" "$scanner" "$standin" "$stage/bin/" || exit 1
  chmod -R a+rX "$stage"
  cd "$stage" || exit 1
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    bash "$stage/wayland/${0##*/}" "$stage/bin/${tolvane##*/}" "$stage/bin/${scanner##*/}" \
    "$stage/bin/${standin##*/}"
  exit
fi

. "$(dirname "$0")/../lib/work_dir.sh"
compositors=${TOLVANE_WLR_COMPOSITORS:-sway}
for tool in $compositors foot; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
    sleep 0.05
  done
}
line_count() { [ -f "$1" ] && wc -l <"$1" || echo 0; }

export HOME=$work LC_ALL=C.UTF-8
export WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1
unset DISPLAY WAYLAND_DISPLAY

# Feedback on, so that the scanner's log shows each barcode taken; Enter after each barcode.
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$work/tolvane.ini"

expected=$'Ab1-x@y\nàé\nzy'

# run_case NAME OUTPUT: the compositor runs and foot has the focus; each case adds three lines
# to $out.
run_case() {
  local name=$1 output=$2
  local before
  before=$(line_count "$out")
  "$tolvane" --headless --output="$output" --layout=de --config-dir="$work" \
    >"$work/$name-tolvane.out" 2>"$work/$name-tolvane.err" &
  tolvane_pid=$!
  pids+=("$tolvane_pid")
  "$scanner" --config-dir="$work" --port=5 --wait-connect=20 --linger-ms=2500 \
    'Ab1-x@y' $'\xe0\xe9' >"$work/$name-scan.out" 2>&1 || fail "$name: the scanner failed"
  wait_for 20 "$name: both barcodes in foot" \
    eval "[ \$(line_count '$out') -ge $((before + 2)) ]"
  "$standin" de zy >"$work/$name-standin.out" 2>&1 || fail "$name: the stand-in keyboard failed"
  wait_for 20 "$name: the stand-in's line in foot" \
    eval "[ \$(line_count '$out') -ge $((before + 3)) ]"
  local got
  got=$(tail -n +$((before + 1)) "$out")
  [ "$got" = "$expected" ] ||
    fail "$name: foot received $(printf %q "$got"), expected $(printf %q "$expected")"
  echo "ok: $name typed $(printf %q "$got")"
}

for compositor in $compositors; do
  # A runtime folder per compositor: a socket left by the one before is never reused.
  export XDG_RUNTIME_DIR=$work/xdg-$compositor
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  unset WAYLAND_DISPLAY
  out=$work/$compositor-out.txt
  target="stty -echo; cat > $out"
  case $compositor in
    sway) sway -c /dev/null >"$work/sway.err" 2>&1 & ;;
    cage) cage -- foot --config=/dev/null -e sh -c "$target" >"$work/cage.err" 2>&1 & ;;
    labwc) labwc -s "foot --config=/dev/null -e sh -c '$target'" >"$work/labwc.err" 2>&1 & ;;
    *) fail "no way to start $compositor" ;;
  esac
  compositor_pid=$!
  pids+=("$compositor_pid")
  wait_for 20 "$compositor's socket" eval "ls '$XDG_RUNTIME_DIR' | grep -qE '^wayland-[0-9]+$'"
  export WAYLAND_DISPLAY=$(ls "$XDG_RUNTIME_DIR" | grep -E '^wayland-[0-9]+$' | head -1)
  if [ "$compositor" = sway ]; then
    foot --config=/dev/null -e sh -c "$target" >"$work/foot.err" 2>&1 &
    pids+=($!)
  fi
  wait_for 20 "foot in $compositor" test -f "$out"
  sleep 0.5  # foot maps its window after its shell started

  run_case "$compositor-by-name" wayland-vk
  kill "$tolvane_pid"
  wait "$tolvane_pid"
  run_case "$compositor-auto" auto

  # The compositor goes away under the running wedge: a barcode then finds nothing to type
  # into, the wedge keeps running and says why once.
  kill "$compositor_pid"
  wait "$compositor_pid" 2>/dev/null
  "$scanner" --config-dir="$work" --port=5 --wait-connect=20 --linger-ms=1500 'after' 'again' \
    >"$work/$compositor-gone-scan.out" 2>&1 || fail "the scanner failed with $compositor gone"
  kill -0 "$tolvane_pid" 2>/dev/null || fail "tolvane ended when $compositor went away"
  err=$work/$compositor-auto-tolvane.err
  grep -q "typing through the virtual keyboard of $compositor on Wayland display" "$err" ||
    fail "$compositor: the start line does not name the compositor"
  [ "$(grep -c '^tolvane: virtual keyboard:' "$err")" -eq 1 ] ||
    fail "$compositor: expected one line about the lost virtual keyboard on stderr"
  grep 'virtual keyboard' "$err"
  kill "$tolvane_pid"
  wait "$tolvane_pid"
  status=$?
  [ "$status" -eq 0 ] || fail "tolvane ended with $status on SIGTERM"
done
echo "wayland-vk e2e: ok ($compositors)"
