#!/usr/bin/env bash
# The package tests of one release: the package's integration files, checked with that
# release's own tools, then the install test in a clean root of that release. Debian 13 also
# walks the upgrade path 1.0 → Debian 12 package → Debian 13 package. Needs scripts/package deb
# and prepare.sh first. Usage: run.sh RELEASE   (12 or 13; run from the top of the tree)
set -euo pipefail
cd "$(dirname "$0")/../../.."
release=$1
# shellcheck source=/dev/null
. build/release.env
deb=out/tolvane_${TOLVANE_VERSION}+deb${release}_amd64.deb
t0=$SECONDS
case "$release" in
  12)
    tests/e2e/package/check_files.sh "$deb"
    tests/e2e/package/install_test.sh build 12 "$deb" \
      "build/package/upgrade/tolvane_${TOLVANE_VERSION}+deb12+upgrade1_amd64.deb"
    ;;
  13)
    # The Debian 13 programs run only on Debian 13: their --help is read in the build root.
    scripts/in-root --bind="$PWD:/src" --cd=/src build/debian13-root \
      tests/e2e/package/check_files.sh "$deb"
    tests/e2e/package/install_test.sh build 13 "$deb" \
      "build-deb13/package/upgrade/tolvane_${TOLVANE_VERSION}+deb13+upgrade1_amd64.deb" \
      "build/package/earlier/tolvane_${TOLVANE_VERSION}_amd64.deb" \
      "out/tolvane_${TOLVANE_VERSION}+deb12_amd64.deb"
    ;;
  *) echo "usage: $0 12|13" >&2; exit 2 ;;
esac
echo "run: Debian $release package tests in $((SECONDS - t0)) s"
