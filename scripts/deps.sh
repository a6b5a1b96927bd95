#!/usr/bin/env bash
# The Debian packages that building, testing and checking this project need, and the step that
# installs whichever of them dpkg does not have, called by the Makefile before it configures and
# by .ci/run.
#
#   scripts/deps.sh PURPOSE          install what PURPOSE lacks, or say what it lacks
#   scripts/deps.sh --list PURPOSE   print PURPOSE's packages on one line
#
# PURPOSE is run, test, sanitize, fuzz, bench, spark or ci. Nothing missing: prints nothing, status 0.
# Something missing: as root, apt-get installs it; otherwise through sudo when sudo can run
# without a password or can ask for one at a terminal; otherwise (and always with
# DBMS_DEPS=check, which never installs anything) the missing packages and the command that
# installs them go to standard error, status 1. The command runs as printed on this machine: it
# fetches the package lists first (apt-get update), as the install does, and uses sudo only where
# sudo exists; elsewhere a user who is not root is told to run it as root, through su -c. Where apt or dpkg is absent, the commands the
# packages provide are looked for on PATH instead, and missing ones are named.
set -euo pipefail

# Each purpose's own packages and the purposes it builds on, whose packages it needs as well; so
# every package is named once. A package followed by ":command" provides that command, which is
# what is looked for on a system without dpkg.
declare -A own builds_on why
own[run]="g++:c++ cmake:cmake ninja-build:ninja pkgconf:pkg-config libreadline-dev libzstd-dev"
builds_on[run]=""
why[run]="to build and run the shell"
# groff-base holds groff with the devices the manual page test renders for.
own[test]="python3:python3 libgtest-dev groff-base:groff"
builds_on[test]="run"
why[test]="to build and run the tests"
own[sanitize]="clang:clang++"
builds_on[sanitize]="test"
why[sanitize]="to build and run the tests with the sanitizers"
# The fuzzer runtime of the default clang, as the clang package is the default clang.
own[fuzz]="libclang-rt-dev"
builds_on[fuzz]="sanitize"
why[fuzz]="to build and run the fuzz targets"
own[bench]="libbenchmark-dev"
builds_on[bench]="test"
why[bench]="to build and run the benchmarks"
# Spark's tests of the Python package: a Java runtime for PySpark (17, the oldest it runs on) and
# the virtual environment its packages are installed into.
own[spark]="openjdk-17-jre-headless:java python3-venv"
builds_on[spark]="test"
why[spark]="to run the Spark tests of the Python package"
# editline for the terminal test's second build; mmdebstrap for the Debian root that the packages
# are built in and for the check on a fresh Debian; lintian, devscripts (hardening-check),
# dpkg-dev (dpkg-parsechangelog) and man-db (man -w) for the check of the packages; abigail-tools
# (abidw, abidiff) for the check of the shared library's ABI against its recorded baseline;
# python3-venv and python3-dev for the Python package's wheel, built and tested in virtual
# environments. debhelper and the build dependencies are installed inside that root, not here.
own[ci]="libedit-dev clang-tidy:clang-tidy mmdebstrap:mmdebstrap lintian:lintian
  devscripts:hardening-check dpkg-dev:dpkg-parsechangelog man-db:man abigail-tools:abidiff
  python3-venv python3-dev"
builds_on[ci]="fuzz bench spark"
why[ci]="for the checks of .ci/run"

msg_usage="usage: scripts/deps.sh [--list] run|test|sanitize|fuzz|bench|spark|ci"
msg_mode="dbms: DBMS_DEPS=%s is not known; leave it unset to install, or use DBMS_DEPS=check\n"
msg_installing="dbms: installing %s, needed %s\n"
msg_sudo="dbms: installing %s with sudo, needed %s (DBMS_DEPS=check only reports)\n"
msg_missing="dbms: missing %s; install them with: %s\n"
msg_missing_no_sudo="dbms: missing %s; install them as root, for example with: su -c '%s'\n"
msg_missing_tools="dbms: missing %s; install them with the system's package manager\n"

# Fills `entries` with the purpose's package entries, those of what it builds on first, each once.
declare -A seen
entries=()
collect() {
  local purpose=$1 base entry
  for base in ${builds_on[$purpose]}; do
    collect "$base"
  done
  for entry in ${own[$purpose]}; do
    if [ -z "${seen[$entry]:-}" ]; then
      seen[$entry]=1
      entries+=("$entry")
    fi
  done
}

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
if [ $# -ne 1 ] || [[ -z $1 || -z ${own[$1]+set} ]]; then
  echo "$msg_usage" >&2
  exit 2
fi
purpose=$1
collect "$purpose"
packages=("${entries[@]%%:*}")
if ((list)); then
  echo "${packages[*]}"
  exit 0
fi

mode=${DBMS_DEPS:-install}
if [ "$mode" != install ] && [ "$mode" != check ]; then
  # shellcheck disable=SC2059 # the messages are the formats
  printf "$msg_mode" "$mode" >&2
  exit 1
fi

# Without apt and dpkg: the commands by name.
if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  tools=()
  for entry in "${entries[@]}"; do
    if [[ $entry == *:* ]] && ! command -v "${entry#*:}" >/dev/null; then
      tools+=("${entry#*:}")
    fi
  done
  ((${#tools[@]} == 0)) && exit 0
  # shellcheck disable=SC2059
  printf "$msg_missing_tools" "${tools[*]}" >&2
  exit 1
fi

# dpkg's own record of what is installed: the second letter of the status is "i" for a package
# that is installed; a package dpkg has never heard of prints no line at all.
declare -A installed
while read -r name status; do
  [[ $status == ?i* ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

# Runs apt-get (through `$@`, empty or sudo) to fetch the package lists and install the missing
# packages and nothing they only recommend; a failing apt-get ends this script with its status.
# Its input is kept from the command's own, which `echo ... | make run` hands to the shell.
apt_install() {
  "$@" env DEBIAN_FRONTEND=noninteractive apt-get update </dev/null || exit
  "$@" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}" </dev/null || exit
}

# sudo can ask for a password only at the controlling terminal.
can_ask() {
  { : </dev/tty; } 2>/dev/null
}

if [ "$mode" = install ]; then
  if [ "$(id -u)" = 0 ]; then
    # shellcheck disable=SC2059
    printf "$msg_installing" "${missing[*]}" "${why[$purpose]}" >&2
    apt_install
    exit 0
  fi
  if command -v sudo >/dev/null && { sudo -n true 2>/dev/null || can_ask; }; then
    # shellcheck disable=SC2059
    printf "$msg_sudo" "${missing[*]}" "${why[$purpose]}" >&2
    apt_install sudo
    exit 0
  fi
fi
# The command for a person to run, as root or with each apt-get through sudo.
install_line() {
  echo "$1apt-get update && $1apt-get install ${missing[*]}"
}
if [ "$(id -u)" = 0 ]; then
  # shellcheck disable=SC2059
  printf "$msg_missing" "${missing[*]}" "$(install_line "")" >&2
elif command -v sudo >/dev/null; then
  # shellcheck disable=SC2059
  printf "$msg_missing" "${missing[*]}" "$(install_line "sudo ")" >&2
else
  # shellcheck disable=SC2059
  printf "$msg_missing_no_sudo" "${missing[*]}" "$(install_line "")" >&2
fi
exit 1
