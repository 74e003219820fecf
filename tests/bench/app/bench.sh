#!/usr/bin/env bash
# Figures of the whole program: start to icon in the tray on Xvfb, resident memory of the
# tray program and of the headless one (also after barcodes), and CPU while idle with the
# port open. Prints figures; asserts nothing. Usage: bench.sh BUILD_DIR
set -u
build=$1
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
. "$src/tests/e2e/lib/x_session.sh"

tolvane=$build/src/app/tolvane
scanner=$build/tools/tolvane-scanner
for f in "$tolvane" "$scanner" "$build/tests/bench/app/app_barcode_memory_bench" \
  "$build/tests/bench/app/app_tray_start_time"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
x_require || exit 1

work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  exec 7>&- 2>/dev/null
  x_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
rss_kb() { awk '/^VmRSS:/{print $2}' "/proc/$1/status"; }
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
stop() {  # ends one process of ours and reaps it
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
wait_for() {
  local limit=$1; shift
  local i
  for i in $(seq $((limit * 100))); do "$@" && return 0; sleep 0.01; done
  return 1
}
median() { sort -n | awk '{a[NR]=$1} END{if (NR%2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }
idle_cpu() {  # percent of one core used by $1 over $2 seconds
  local before after
  before=$(cpu_ns "$1")
  sleep "$2"
  after=$(cpu_ns "$1")
  echo "scale=3; ($after - $before) / ($2 * 10000000)" | bc
}
start_scanner() {  # $1 config folder; the port stays until the scanner is stopped
  mkfifo "$1/barcodes"
  "$scanner" --config-dir="$1" --port=5 --stay --quiet < "$1/barcodes" > "$1/scanner.out" 2>&1 &
  scanner_pid=$!
  pids+=($scanner_pid)
  exec 7> "$1/barcodes"
}

x_start_server "$work" || exit 1
x_start_tray "$work" || exit 1

# --- start to icon in the tray ------------------------------------------------------------
times=()
for run in $(seq 10); do
  cfg=$work/start$run
  mkdir -p "$cfg"
  if ms=$("$build/tests/bench/app/app_tray_start_time" "$tolvane" --config-dir="$cfg"); then
    times+=("$ms")
  else
    echo "run $run: the icon never docked"
  fi
done
echo "start to icon in tray (Xvfb + trayer, median of ${#times[@]}): $(printf '%s\n' "${times[@]}" | median) ms (goal < 300 ms; runs: ${times[*]})"

# --- the tray program: memory, idle CPU with the port open --------------------------------
cfg=$work/gui
mkdir -p "$cfg"
printf '[COM]\r\n5\r\n' > "$cfg/tolvane.ini"
"$tolvane" --config-dir="$cfg" > /dev/null 2>&1 &
gp=$!
pids+=($gp)
wait_for 10 x_docked_icon "$gp" > /dev/null
sleep 1
echo "tray program resident memory: $(rss_kb "$gp") kB (goal < 46080 kB)"
start_scanner "$cfg"
wait_for 10 grep -q 'port opened' "$cfg/scanner.out" || echo "tray program: the port did not open"
sleep 1
echo "tray program CPU, idle with the port open (10 s): $(idle_cpu "$gp" 10) % of a core (goal < 0.1 %)"
exec 7>&-
stop "$scanner_pid"
stop "$gp"

# --- headless: memory, idle CPU, memory after barcodes -------------------------------------
cfg=$work/headless
mkdir -p "$cfg"
printf '[COM]\r\n5\r\n[FEEDBACK]\r\n0\r\n' > "$cfg/tolvane.ini"
"$tolvane" --headless --output=trace --layout=us --config-dir="$cfg" > "$cfg/trace.out" 2>&1 &
hp=$!
pids+=($hp)
sleep 1
echo "headless resident memory: $(rss_kb "$hp") kB (goal < 8192 kB)"
start_scanner "$cfg"
wait_for 10 grep -q 'port opened' "$cfg/scanner.out" || echo "headless: the port did not open"
sleep 1
echo "headless CPU, idle with the port open (10 s): $(idle_cpu "$hp" 10) % of a core (goal < 0.1 %)"
before=$(rss_kb "$hp")
# Every barcode costs half a second of the program's own pauses: 40 take about 25 s.
n=40
for i in $(seq $n); do printf '%013d\n' "$i" >&7; done
wait_for 60 bash -c "[ \$(grep -c '^key 0D up' '$cfg/trace.out') -ge $n ]"
echo "headless resident memory after $(grep -c '^key 0D up' "$cfg/trace.out") real barcodes: $(rss_kb "$hp") kB (was $before kB)"
exec 7>&-
t0=$(now_ns)
stop "$hp"
echo "headless stop on SIGTERM: $(( ($(now_ns) - t0) / 1000000 )) ms"
stop "$scanner_pid"

# --- 10,000 barcodes through the dialog's logic ----------------------------------------------
"$build/tests/bench/app/app_barcode_memory_bench"
