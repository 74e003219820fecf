#!/usr/bin/env bash
# The package step's part for the install test of one release, after scripts/package deb: a
# second package of the same tree with a higher version (to upgrade to), and the clean root of
# that release with the packages' dependencies in its cache, made once per build folder. For
# Debian 13 the root also gets what the earlier packages need (today's 1.0 and the Debian 12
# package), which a user upgrading from Debian 12 had installed.
# Usage: prepare.sh RELEASE   (12 or 13; run from the top of the tree, packages in out/)
set -euo pipefail
cd "$(dirname "$0")/../../.."
release=$1
# shellcheck source=/dev/null
. build/release.env
case "$release" in
  12)
    packaging/debian/make_deb.sh build build/package/upgrade \
      --version="$TOLVANE_VERSION+deb12+upgrade1" --no-lint >/dev/null
    # Today's package as it was released, for the upgrade path on Debian 13.
    packaging/debian/make_deb.sh build build/package/earlier --version="$TOLVANE_VERSION" \
      --no-lint >/dev/null
    tests/e2e/package/make_root.sh build 12 "out/tolvane_${TOLVANE_VERSION}+deb12_amd64.deb"
    ;;
  13)
    scripts/in-root --bind="$PWD:/src" --cd=/src build/debian13-root \
      packaging/debian/make_deb.sh build-deb13 build-deb13/package/upgrade \
      --version="$TOLVANE_VERSION+deb13+upgrade1" --no-lint >/dev/null
    tests/e2e/package/make_root.sh build 13 "out/tolvane_${TOLVANE_VERSION}+deb13_amd64.deb" \
      "build/package/earlier/tolvane_${TOLVANE_VERSION}_amd64.deb" \
      "out/tolvane_${TOLVANE_VERSION}+deb12_amd64.deb"
    ;;
  *) echo "usage: $0 12|13" >&2; exit 2 ;;
esac
