# shellcheck shell=bash
# Sourced by the scripts that check the project on a Debian root made by mmdebstrap.
#
# `debian_root_ready NAME` checks that the script can (it runs as root, mmdebstrap is there) and
# sets `debian_sources` to the machine's own apt sources file, whose mirrors the root is made
# from; otherwise it says why, as NAME, and exits with status 1.
#
# `debian_root_run WORK INCLUDE PLACE [ARG...]` makes a minimal bookworm root (apt and the
# comma-separated packages INCLUDE), copies the folder WORK/dbms to PLACE and WORK/steps to
# /steps in it, runs `bash /steps/steps.sh ARG...` there as root, copies the root's /out to
# WORK/out and discards the root. steps.sh records its results in /out and ends with status 0, so
# that they are always copied out.
debian_root_ready() {
  local name=$1 file problem=
  debian_sources=
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/debian.sources; do
    if [ -s "$file" ] && grep -q '^[^#]' "$file"; then
      debian_sources=$file
      break
    fi
  done
  if [ "$(id -u)" != 0 ]; then
    problem="needs root (mmdebstrap --mode=root)"
  elif ! command -v mmdebstrap >/dev/null; then
    problem="needs mmdebstrap (scripts/deps.sh ci installs it)"
  elif [ -z "$debian_sources" ]; then
    problem="found no apt sources file to take the mirror from"
  fi
  if [ -n "$problem" ]; then
    echo "$name: $problem" >&2
    exit 1
  fi
}

debian_root_run() {
  local work=$1 include=$2 place=$3
  shift 3
  mkdir -p "$work/out"
  # "$1" in the hooks is the root, which mmdebstrap hands them.
  mmdebstrap --variant=apt --mode=root --include="$include" \
    --customize-hook="mkdir -p \"\$1$place\" \"\$1/steps\" \"\$1/out\"" \
    --customize-hook="sync-in $work/dbms $place" \
    --customize-hook="sync-in $work/steps /steps" \
    --customize-hook="chroot \"\$1\" bash /steps/steps.sh $*" \
    --customize-hook="sync-out /out $work/out" \
    bookworm /dev/null "$debian_sources"
}
