#!/usr/bin/env bash
# Builds the engine as a shared library with debug information and compares its ABI (libabigail's
# abidiff) with the one recorded in abi/libdbengine.so.1.abi, the baseline of the 1.x line: a
# change that a program built against the baseline could not survive (a symbol removed or
# changed, a type of the interface changed in size or layout) fails; additions pass, their report
# printed. The engine's own types (namespace dbms::detail, which the interface only points to) do
# not count, so its storage may change freely. Then the Debian symbols file is checked against the
# library's exports. With --record it writes the baseline instead (abidw), for a new major version.
# Arguments: the project's source folder and the C++ compiler, then --record or nothing.
set -euo pipefail
src=$1
cxx=$2
record=${3:-}
baseline=$src/abi/libdbengine.so.1.abi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "abi check: $*" >&2
  exit 1
}
for tool in abidw abidiff; do
  command -v $tool >/dev/null || fail "$tool is needed (Debian's abigail-tools)"
done

# The debug information names the sources from the source folder, wherever it lies.
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_SHARED_LIBS=ON -DDBMS_TESTS=OFF -DDBMS_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fdebug-prefix-map=$src=. -fdebug-prefix-map=$work=." >/dev/null
cmake --build "$work/build" -j 2 --target dbengine >/dev/null
library=$work/build/libdbengine.so.1
[ -f "$library" ] || fail "no libdbengine.so.1 was built"

# No paths of this machine: neither the library's, nor the compilation folder's, nor locations.
# Each translation unit's types are read as its own (no one-definition assumption), which keeps
# libabigail from mixing two instantiations of a standard template into a change that is none.
odr=--no-assume-odr-for-cplusplus
if [ "$record" = --record ]; then
  abidw $odr --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
    --type-id-style hash --out-file "$baseline" "$library"
  echo "abi check: recorded $baseline"
  exit 0
fi
[ -f "$baseline" ] || fail "no baseline $baseline"

# abidiff's status is a set of bits: 1 an error, 2 a usage error, 4 a change of the ABI, 8 a
# change among them that removes a symbol. A type of the interface changed in size or layout sets
# 4 alone, so any bit fails; added symbols are left out of this comparison (a 1.x release may
# add), and so are the engine's own types, which the interface only points to
# (abi/suppressions.ini).
options=($odr --suppressions "$src/abi/suppressions.ini")
status=0
abidiff "${options[@]}" --leaf-changes-only --no-added-syms "$baseline" "$library" \
  >"$work/report" || status=$?
# A type that holds one of the engine's own types (DBEngine, through its tables' columns) is still
# reported as changed when that type's change is suppressed, with no change of its own listed
# under it: a report of such types alone, and of no function or variable changed, is compatible.
if [ $status -eq 4 ] && awk '
  /^Removed\/Changed\/Added (functions|variables) summary:/ && !/: 0 Removed, 0 Changed,/ { real = 1 }
  /^'"'"'.*'"'"' changed:$/ { inType = 1; next }
  /^$/ { inType = 0; next }
  inType && !/^  type size hasn.t changed$/ && !/^  there are data member changes:$/ { real = 1 }
  END { exit real ? 1 : 0 }' "$work/report"; then
  status=0
fi
if [ $status -ne 0 ]; then
  cat "$work/report" >&2
  fail "libdbengine.so.1 is not compatible with the baseline (abidiff status $status)"
fi
status=0
abidiff "${options[@]}" "$baseline" "$library" >"$work/report" || status=$?
if [ $status -ne 0 ]; then
  echo "abi check: compatible additions to the baseline:"
  cat "$work/report"
fi
echo "abi check: libdbengine.so.1 is compatible with $(basename "$baseline")"

# The Debian symbols file lists exactly the exported symbols (dpkg-gensymbols' strictest check),
# where dpkg-dev is installed.
if command -v dpkg-gensymbols >/dev/null; then
  (cd "$src" && dpkg-gensymbols -plibdbengine1 -v"$(dpkg-parsechangelog -SVersion)" \
    -e"$library" -Idebian/libdbengine1.symbols -O"$work/symbols" -c4) ||
    fail "debian/libdbengine1.symbols does not list the exported symbols"
  echo "abi check: debian/libdbengine1.symbols lists the exported symbols"
else
  echo "abi check: dpkg-gensymbols (dpkg-dev) not found; the symbols file is not checked"
fi
