# shellcheck shell=bash
# Sourced after work_dir.sh by the desktop lock tests and their benches: one Tolvane at a time,
# `tolvane --headless --output=auto` as a user starts it, and what it said.
# Needs: $tolvane (the program).

# tolvane_start NAME DIR: started with its settings in DIR (COM5, Enter after each barcode,
# feedback on); its stderr, each line after the time it was said (seconds since the epoch), goes
# to $work/NAME.err ($tl_log).
tolvane_start() {
  local dir=$2
  mkdir -p "$dir"
  printf '%s\r\n' '[COM]' 5 '[TERMI1]' '{ENTER}' '[TERMI2]' '{NONE}' '[TIMES1]' 1 '[TIMES2]' 1 \
    '[BARTERM]' 13 '[CUTTERM]' 1 '[FILTERLF]' 1 '[FEEDBACK]' 1 >"$dir/tolvane.ini"
  tl_log=$work/$1.err
  tl_dir=$dir
  tl_said=0
  "$tolvane" --headless --output=auto --config-dir="$dir" >"$work/$1.out" \
    2> >(while IFS= read -r l; do printf '%s %s\n' "$(date +%s.%N)" "$l"; done >"$tl_log") &
  tl_pid=$!
  pids+=("$tl_pid")
}
tolvane_stop() {
  kill "$tl_pid" 2>/dev/null
  wait "$tl_pid" 2>/dev/null
}

# said TEXT: the running Tolvane has said a line holding TEXT; said_new: among the lines news
# has not shown yet; said_count: how many such lines.
said() { grep -qF -- "$1" "$tl_log" 2>/dev/null; }
said_new() { tail -n +$((tl_said + 1)) "$tl_log" 2>/dev/null | grep -qF -- "$1"; }
said_count() { grep -cF -- "$1" "$tl_log" 2>/dev/null; }
# said_at TEXT: the time (seconds since the epoch) of the first line holding TEXT said after
# the time given as $2 (default: any).
said_at() {
  awk -v t="${2:-0}" -v s="$1" '$1 >= t && index($0, s) { print $1; exit }' "$tl_log" 2>/dev/null
}
# news: the lines said since the last look, without their times.
news() {
  local n
  n=$(wc -l <"$tl_log")
  [ "$n" -le "$tl_said" ] || tail -n +$((tl_said + 1)) "$tl_log" | head -n $((n - tl_said)) |
    cut -d' ' -f2-
  tl_said=$n
}

# scan NAME BARCODE: one barcode, as the scanner sends it; its log is $work/scan-NAME.out.
scan() {
  "$scanner" --config-dir="$tl_dir" --port=5 --wait-connect=20 --linger-ms=1500 "$2" \
    >"$work/scan-$1.out" 2>&1 || fail "$1: the scanner failed"
}
# feedbacks NAME: the feedback bytes that scan got.
feedbacks() { grep -c '^< F' "$work/scan-$1.out"; }

# For the benches: barcodes sent in a stream, each placed by the time it was sent.
now() { date +%s.%N; }
# stream NAME: a scanner sending NAME-000, NAME-001, ... every 250 ms (about the pace at which
# they are typed, so that none waits behind another) until stream_stop NAME; the time each one
# went out on the line (the scanner's "> " lines, timed) goes to $work/NAME.sent.
stream() {
  local name=$1
  {
    local i=0
    while [ ! -f "$work/$name.stop" ]; do
      printf '%s-%03d\n' "$name" "$i"
      i=$((i + 1))
      sleep 0.25
    done
  } | "$scanner" --config-dir="$tl_dir" --port=5 --wait-connect=20 --linger-ms=2000 2>&1 |
    while IFS= read -r l; do printf '%s %s\n' "$(now)" "$l"; done >"$work/scan-$name.out" &
  stream_pid=$!
  local deadline=$((SECONDS + 20))
  until grep -q '^[0-9.]* > ' "$work/scan-$name.out" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$name: the scanner sent nothing"
    sleep 0.1
  done
}
stream_stop() {
  touch "$work/$1.stop"
  wait "$stream_pid" 2>/dev/null
  awk '$2 == ">" { print $1, $3 }' "$work/scan-$1.out" >"$work/$1.sent"
}
# ms FROM TO: the time between two clock readings, or "never" when TO is empty.
ms() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == "") print "never"; else printf "%d ms", (b - a) * 1000 }'; }
# first_placed FILE WHERE: "N ms (barcode)" of the first line of FILE (ms where barcode) at WHERE.
first_placed() { awk -v w="$2" '$2 == w { print $1 " ms (" $3 ")"; exit }' "$1"; }
