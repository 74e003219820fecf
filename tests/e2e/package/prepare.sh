#!/usr/bin/env bash
# The package step's part for the install test, after scripts/package deb: a second package
# of the same tree with a higher version (to upgrade to), and the clean Debian 12 root with
# the package's dependencies in its cache, made once per build folder.
# Usage: prepare.sh BUILD_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
out=$2
# shellcheck source=/dev/null
. "$build/release.env"
"$here/../../../packaging/debian/make_deb.sh" "$build" "$build/package/upgrade" \
  --version="$TOLVANE_VERSION+upgrade1" --no-lint >/dev/null
"$here/make_root.sh" "$build" "$out/tolvane_${TOLVANE_VERSION}_amd64.deb"
