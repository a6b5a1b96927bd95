#!/usr/bin/env bash
# Builds the Debian packages as Debian's build daemons do, twice, and checks that the two builds
# made the same bytes. mmdebstrap makes a minimal bookworm root (apt and passwd, from the mirrors of
# the machine's own apt sources) into which a clean clone of this project's HEAD is copied; inside
# it, root installs the build dependencies that debian/control names (apt-get build-dep) and
# creates a user, who then builds, without root:
#   1. in /build/first/dbms, umask 022: `dpkg-buildpackage -us -uc`, the source package and every
#      binary and debug symbol package, the project's tests run during the build (dh_auto_test);
#   2. later, in another and longer folder, umask 077, from the source package of build 1
#      unpacked there: `dpkg-buildpackage -us -uc -b` with nocheck (build option and profile),
#      so without the tests or the packages only they need, which build 1 has run already.
# Every .deb of build 2 must equal build 1's byte for byte. The root is discarded; the packages of
# build 1 (the .dsc, its tarball, the .debs, .buildinfo and .changes) and both build logs go to
# the folder given, which tests/deb_package.sh then checks. Needs root, mmdebstrap and the network
# to the mirrors. Only committed work is built.
# Argument: the folder for the packages (emptied first).
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
out=$1

fail() {
  echo "debian build: $*" >&2
  exit 1
}
# shellcheck source=tests/debian_root.sh
. "$project/tests/debian_root.sh"
debian_root_ready "debian build"
# As many jobs as the machine has cores, at most 6: the machine may be shared.
jobs=$(nproc)
((jobs > 6)) && jobs=6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/steps"
git clone --quiet --no-hardlinks "$project" "$work/dbms"

# Run in the root as root. Each build's output goes to /out/NAME.log, its status to
# /out/NAME.status; the hook itself always succeeds, so that mmdebstrap goes on to copy /out out.
cat >"$work/steps/steps.sh" <<'EOF'
#!/bin/bash
jobs=$1
export DEBIAN_FRONTEND=noninteractive
step() {
  local name=$1 started=$SECONDS
  shift
  "$@" >"/out/$name.log" 2>&1
  echo $? >"/out/$name.status"
  echo $((SECONDS - started)) >"/out/$name.seconds"
}
# The builder: a user of its own, without sudo, in a clean environment.
as_builder() {
  setpriv --reuid=builder --regid=builder --init-groups \
    env -i PATH=/usr/bin:/bin HOME=/home/builder USER=builder LOGNAME=builder LANG=C.UTF-8 "$@"
}
step deps apt-get build-dep -y --no-install-recommends /build/first/dbms
[ "$(cat /out/deps.status)" = 0 ] || exit 0
useradd --create-home builder
chown -R builder:builder /build
step first as_builder sh -c "umask 022 && cd /build/first/dbms &&
  DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc"
[ "$(cat /out/first.status)" = 0 ] || exit 0
mkdir -p /srv/a/longer/folder/for/the/second/build
chown builder:builder /srv/a/longer/folder/for/the/second/build
step second as_builder sh -c "umask 077 && cd /srv/a/longer/folder/for/the/second/build &&
  dpkg-source -x /build/first/dbms_*.dsc dbms && cd dbms &&
  DEB_BUILD_OPTIONS='parallel=$jobs nocheck' dpkg-buildpackage -us -uc -b -Pnocheck"
mkdir /out/first /out/second
cp /build/first/*.* /out/first/
cp /srv/a/longer/folder/for/the/second/build/*.deb /out/second/ 2>/dev/null
exit 0
EOF

started=$(date +%s)
debian_root_run "$work" passwd /build/first/dbms "$jobs"
echo "debian build: the root and both builds took $(($(date +%s) - started)) s"

rm -rf "$out"
mkdir -p "$out"
cp "$work"/out/*.log "$out"/ 2>/dev/null || true
for name in deps first second; do
  status=$(cat "$work/out/$name.status" 2>/dev/null || echo none)
  if [ "$status" != 0 ]; then
    echo "debian build: $name ended with status $status; the end of its output:" >&2
    tail -n 60 "$work/out/$name.log" >&2 2>/dev/null || true
    exit 1
  fi
  echo "debian build: $name passed in $(cat "$work/out/$name.seconds") s"
done
grep -E '^[0-9]+% tests passed|^Total Test time' "$work/out/first.log" ||
  fail "the first build ran no tests"
cp "$work"/out/first/* "$out"/

# The two builds' packages: the same names, and each the same bytes.
first=$(cd "$work/out/first" && ls ./*.deb)
second=$(cd "$work/out/second" && ls ./*.deb)
[ "$first" = "$second" ] || fail "the builds made other packages: ${first//$'\n'/ } and ${second//$'\n'/ }"
differ=0
for deb in $first; do
  deb=${deb#./}
  if cmp -s "$work/out/first/$deb" "$work/out/second/$deb"; then
    echo "debian build: $deb the same in both builds ($(sha256sum <"$out/$deb" | cut -c1-16)...)"
  else
    differ=1
    echo "debian build: $deb differs between the builds:" >&2
    for build in first second; do
      mkdir -p "$work/cmp/$build"
      dpkg-deb -I "$work/out/$build/$deb" >"$work/cmp/$build/control"
      dpkg-deb -c "$work/out/$build/$deb" >"$work/cmp/$build/contents"
      dpkg-deb -x "$work/out/$build/$deb" "$work/cmp/$build/files"
    done
    diff "$work/cmp/first/control" "$work/cmp/second/control" >&2 || true
    diff "$work/cmp/first/contents" "$work/cmp/second/contents" >&2 || true
    diff -r --no-dereference "$work/cmp/first/files" "$work/cmp/second/files" >&2 || true
    rm -rf "$work/cmp"
  fi
done
((differ == 0)) || fail "the two builds are not byte for byte the same"
echo "debian build: $(echo "$first" | wc -l) packages, the same bytes from both builds"
