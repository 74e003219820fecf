#!/usr/bin/env bash
# The loop's longest stall while 100 barcodes of 40 characters are typed at full speed
# (loop_stall_bench): on the trace output, and on X11 through a private Xvfb. The Windows
# program's figures come from the Wine bench (tests/bench/windows).
# Usage: loop_stall.sh BUILD_DIR [BARCODES] [CHARS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: loop_stall.sh BUILD_DIR [BARCODES] [CHARS]}" && pwd)
bench=$build/tests/bench/supervisor/loop_stall_bench
[ -x "$bench" ] || { echo "missing $bench (build it)"; exit 1; }
count=${2:-100}
chars=${3:-40}
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" trace "$count" "$chars"

. "$here/../../e2e/lib/x_session.sh"
work=$(mktemp -d)
trap 'x_cleanup; rm -rf "$work"' EXIT
x_start_server "$work" || exit 1
"$bench" x11 "$count" "$chars"
