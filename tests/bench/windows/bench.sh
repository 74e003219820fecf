#!/usr/bin/env bash
# Figures of the Windows program: size of each stripped exe, and under Wine (the end-to-end
# test's prefix and display set-up) start to icon in the tray (median of 10), typing rate into
# an EDIT control through the typing path (the pauses around barcodes left out), the overshoot
# of pauses on the loop, and the program's memory. Prints figures;
# asserts nothing. Usage: bench.sh LINUX_BUILD_DIR (the Windows builds sit beside the tree).
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
"$src/scripts/build" windows >/dev/null 2>&1 || { echo "windows build failed (scripts/build windows)"; exit 1; }
win64=$src/build-win64
win32=$src/build-win32
source "$src/tests/e2e/wine/wine_session.sh"

for arch in x86_64:$win64 i686:$win32; do
  name=${arch%%:*} dir=${arch#*:}
  tmp=$(mktemp)
  "$name-w64-mingw32-strip" -o "$tmp" "$dir/src/app/win32/tolvane.exe"
  echo "size: tolvane.exe $name stripped $(stat -c %s "$tmp") bytes (goal < 1048576)"
  rm -f "$tmp"
done

e2e=$win64/e2e-wine
run=$e2e/bench
rm -rf "$run"
mkdir -p "$run/app"
cp "$win64/src/app/win32/tolvane.exe" "$run/app/"
exe_of() { find "$win64" -name "$1" -path '*tests*' -not -path '*wine-prefix*' | head -1; }
wine_session_start "$e2e" "$run" "$(exe_of wine_probe.exe)" || exit 1

# Start to tray: the probe starts the program and watches its window come and go (the same
# handler then adds the icon); the first run makes the settings file and is not counted.
exe=$(winpath "$run/app/tolvane.exe")
times=()
for i in $(seq 0 10); do
  # Into a file: the started program inherits the probe's output, and a pipe would stay open.
  wine "$wine_probe_exe" launch "$exe" >"$run/launch.txt" 2>/dev/null
  line=$(tr -d '\r' <"$run/launch.txt")
  ms=$(sed -n 's/^launch start_to_tray_ms=//p' <<<"$line")
  [ -n "$ms" ] || { echo "start to tray: $line"; break; }
  if [ "$i" -gt 0 ]; then times+=("$ms"); fi
  if [ "$i" -eq 10 ]; then
    wait_for 10 tray_shows_icon "$run" && icon=seen || icon="NOT seen"
    echo "start to tray: icon $icon on the screen after the last start"
    probe memory | sed 's/^/memory (Windows view, hidden and idle): /'
    pid=$(pgrep -n -f 'tolvane.exe$' -u "$(id -u)")
    [ -n "$pid" ] && echo "memory (Linux view): tolvane.exe under Wine RSS $(ps -o rss= -p "$pid") kB"
  fi
  probe close >/dev/null
  sleep 1
done
if [ ${#times[@]} -gt 0 ]; then
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2;
    printf "start to tray: median %.0f ms of %d starts (min %.0f, max %.0f)\n", m, NR, a[1], a[NR]}'
fi

# Typing rate: 200 barcodes of 40 characters through the keyboard back-end into the target.
wine "$(exe_of wine_target.exe)" - >/dev/null 2>&1 &
wine_pids+=($!)
target_up() { probe clear-target | grep -q 'clear-target ok'; }
wait_for 30 target_up
wine "$(exe_of type_driver.exe)" 200 40 2>/dev/null | tr -d '\r'

# Pauses on the loop: how much longer than asked a 0, 1 and 20 ms pause lasts with window
# timers (how the program waited before) and on the program's own loop.
wine "$(exe_of timer_pause.exe)" 200 2>/dev/null | tr -d '\r'
