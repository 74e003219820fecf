#!/usr/bin/env bash
# The package's tests: its integration files, then the install test in a clean Debian 12
# root. Needs scripts/package deb and prepare.sh first. Usage: run.sh BUILD_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
out=$2
# shellcheck source=/dev/null
. "$build/release.env"
deb=$out/tolvane_${TOLVANE_VERSION}_amd64.deb
t0=$SECONDS
"$here/check_files.sh" "$deb"
"$here/install_test.sh" "$build" "$deb" "$build/package/upgrade/tolvane_${TOLVANE_VERSION}+upgrade1_amd64.deb"
echo "run: package tests in $((SECONDS - t0)) s"
