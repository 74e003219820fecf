#!/bin/sh
# Runs inside the clean root, as the account under test: the installed headless program
# with the trace output and no --config-dir, fed one barcode by the installed simulator
# through a pty on COM5. Prints what went wrong and exits non-zero on any difference.
set -eu
cfg=$HOME/.config/tolvane
mkdir -p "$cfg"
printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
  '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$cfg/tolvane.ini"
out=$(mktemp -d)
tolvane --headless --output=trace >"$out/trace" 2>"$out/err" &
pid=$!
# The test outside kills what is left of it if this script dies first.
echo "$pid" >>/tmp/started.pids
show() {
  for f in "$out"/*; do echo "--- $f"; cat "$f"; done
}
if ! tolvane-scanner --wait-connect=30 4006381333931 >"$out/scanner" 2>&1; then
  echo "tolvane-scanner failed"; show; kill "$pid"; exit 1
fi
i=0
until grep -qx 'key 0D up' "$out/trace"; do
  i=$((i + 1))
  [ "$i" -lt 100 ] || { echo "nothing typed"; show; kill "$pid"; exit 1; }
  sleep 0.1
done
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "tolvane ended with status $status after SIGTERM"; show; exit 1; }
typed=$(awk '$3 == "down" { printf "%s ", $2 }' "$out/trace")
expected="34 30 30 36 33 38 31 33 33 33 39 33 31 0D "
[ "$typed" = "$expected" ] || { echo "typed: $typed"; echo "expected: $expected"; show; exit 1; }
grep -qx '< F' "$out/scanner" || { echo "no feedback byte reached the simulator"; show; exit 1; }
echo "$(id -un): typed 4006381333931 then Enter, settings in $cfg"
rm -rf "$out"
