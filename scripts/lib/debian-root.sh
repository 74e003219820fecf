# Shared by the scripts that make Debian roots with debootstrap (sourced, not run).

# The binary indexes of this machine's apt sources, one-line and deb822 files alike, as apt
# itself reads them: "URI RELEASE COMPONENT" a line, in the order of the sources.
# DEBIAN_ROOT_APT_OPTIONS (apt -o options) points the lookup at other sources, for tests.
apt_binary_indexes() {
  # shellcheck disable=SC2086,SC2016 # the options are words; the format is apt's, not ours
  apt-get ${DEBIAN_ROOT_APT_OPTIONS:-} indextargets --no-release-info \
    --format '$(REPO_URI) $(RELEASE) $(COMPONENT) $(TARGET_OF)' 2>/dev/null |
    awk '$4 == "deb" && !seen[$1 " " $2 " " $3]++ { sub(/\/$/, "", $1); print $1, $2, $3 }'
}

# The archive this machine already uses: the source that serves Debian's main component of a
# release itself (its security and updates suites are skipped). None: a message saying what to
# add, and failure.
debian_archive() {
  local uri
  uri=$(apt_binary_indexes |
    awk '$3 == "main" && $2 !~ /([-\/](security|updates|backports)|-proposed-updates)$/ { print $1; exit }')
  if [ -z "$uri" ]; then
    echo "no apt source of this machine serves Debian's main component (security and updates" \
      "aside): add the Debian archive or a mirror of it to /etc/apt/sources.list.d/ and run" \
      "apt-get update" >&2
    return 1
  fi
  echo "$uri"
}

# The security archive this machine uses, if any (empty when its sources have none).
debian_security_archive() {
  apt_binary_indexes | awk '$3 == "main" && $2 ~ /([-]security|\/updates)$/ { print $1; exit }'
}

# debootstrap_root SUITE DIR LOG [DEBOOTSTRAP_OPTION]...
# A minimal root of SUITE in DIR, with the release's own updates and security suites and fresh
# package lists. dpkg runs without a sync per file: a throw-away root needs no crash safety, and
# the syncs were most of the time on a busy machine.
debootstrap_root() {
  local suite=$1 dir=$2 log=$3
  shift 3
  local archive security sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  archive=$(debian_archive) || return 1
  security=$(debian_security_archive)
  echo "debootstrap $suite from $archive into $dir"
  $sudo rm -rf "$dir"
  $sudo mkdir -p "$dir/etc/dpkg/dpkg.cfg.d"
  echo force-unsafe-io | $sudo tee "$dir/etc/dpkg/dpkg.cfg.d/unsafe-io" >/dev/null
  $sudo debootstrap --variant=minbase "$@" "$suite" "$dir" "$archive" >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    return 1
  }
  # The package's Depends come from its libraries: the root must see the same updates a user's
  # system of that release sees.
  $sudo tee "$dir/etc/apt/sources.list" >/dev/null <<SOURCES
deb $archive $suite main
deb $archive $suite-updates main
SOURCES
  # Without a security archive among the machine's sources the root goes without one too.
  [ -z "$security" ] || echo "deb $security $suite-security main" | $sudo tee -a "$dir/etc/apt/sources.list" >/dev/null
  $sudo chroot "$dir" apt-get update -qq
}
