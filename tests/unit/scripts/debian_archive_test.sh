#!/usr/bin/env bash
# Which archive the Debian roots are made from: the machine's own source of Debian's main
# component, read as apt reads one-line and deb822 files, whatever its path; security and
# updates suites are not it; with no such source, a message that says what to add.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=/dev/null
. "$here/../../../scripts/lib/debian-root.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME EXPECTED_ARCHIVE EXPECTED_SECURITY ONE_LINE_FILE_TEXT DEB822_FILE_TEXT
check() {
  local name=$1 want=$2 want_security=$3 list=$4 deb822=$5
  local dir=$work/$name
  mkdir -p "$dir/parts"
  printf '%b' "$list" >"$dir/sources.list"
  [ -z "$deb822" ] || printf '%b' "$deb822" >"$dir/parts/machine.sources"
  export DEBIAN_ROOT_APT_OPTIONS="-o Dir::Etc::SourceList=$dir/sources.list -o Dir::Etc::SourceParts=$dir/parts"
  local got got_security error
  got=$(debian_archive 2>"$dir/err")
  got_security=$(debian_security_archive)
  error=$(cat "$dir/err")
  if [ "$got" = "$want" ] && [ "$got_security" = "$want_security" ] &&
    { [ -n "$want" ] || [[ "$error" == *"add the Debian archive or a mirror"* ]]; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name: archive '$got' (want '$want'), security '$got_security'" \
      "(want '$want_security'), message '$error'"
  fi
}

# Local folders stand for the archives: apt lists file: sources as it lists any other.
check deb822 file:/srv/mirror-a/debian file:/srv/mirror-a/debian-security '' \
  'Types: deb\nURIs: file:/srv/mirror-a/debian\nSuites: bookworm bookworm-updates\nComponents: main\n\nTypes: deb\nURIs: file:/srv/mirror-a/debian-security\nSuites: bookworm-security\nComponents: main\n'
check one-line file:/srv/mirror-b/debian '' \
  'deb file:/srv/mirror-b/debian bookworm main contrib\n' ''
check mirror-path file:/srv/mirror-m/pub/linux/debian-archive file:/srv/mirror-m/sec \
  '# updates and security first: neither is the archive\ndeb file:/srv/mirror-m/pub/linux/debian-archive bookworm-updates main\ndeb file:/srv/mirror-m/sec bookworm-security main\ndeb file:/srv/mirror-m/pub/linux/debian-archive bookworm main\n' ''
check old-security-form file:/srv/mirror-c/debian file:/srv/mirror-c/security \
  'deb file:/srv/mirror-c/security bookworm/updates main\ndeb file:/srv/mirror-c/debian bookworm main\n' ''
check only-contrib '' '' 'deb file:/srv/mirror-d/debian bookworm contrib non-free\n' ''
check no-source '' '' '' ''

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
