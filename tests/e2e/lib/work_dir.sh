# Sourced by the end-to-end scripts that run processes in a folder of their own: $work, the
# PIDs to stop on exit ($pids), and fail, which shows the tail of every log in $work.
# Kills only the PIDs the script started.

work=$(mktemp -d)
pids=()

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 40 "$f"; } >&2
  done
  exit 1
}

work_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap work_cleanup EXIT
