# Shared by the scripts that make Debian roots with debootstrap (sourced, not run).

# The archive this machine already uses (deb.debian.org, or a mirror in its sources).
debian_mirror() {
  local uri
  uri=$(grep -hoE '(URIs:|^deb)\s+https?://[^ ]+/debian/?(\s|$)' /etc/apt/sources.list.d/*.sources \
          /etc/apt/sources.list 2>/dev/null | grep -oE 'https?://[^ ]+' | head -n 1 || true)
  echo "${uri:-http://deb.debian.org/debian}"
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
  archive=$(debian_mirror)
  security=${archive%/debian*}/debian-security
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
deb $security $suite-security main
SOURCES
  $sudo chroot "$dir" apt-get update -qq
}
