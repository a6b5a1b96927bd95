#!/usr/bin/env bash
# Installs the project twice, with the engine as a static archive and as a shared library, and
# builds the outside program in this folder against each install in two ways: through the CMake
# package (find_package) and through pkg-config with the compiler alone. Each build must run and
# print what the program is expected to print (expected.txt, which tests/deb_package.sh shares);
# the installed headers must be the programming interface alone, and the shared library must
# carry its SONAME.
# Arguments: the project's source folder, its build folder, the type of the engine library in
# that build (STATIC_LIBRARY or SHARED_LIBRARY), the C++ compiler, and whether that build's shell
# is installed with a runpath (1 or 0: a build for a library folder that the loader searches
# anyway, such as a package build for /usr, has none).
# The build folder is installed as it is; the other kind of library is built here from the
# source folder, for the default prefix, whose shell has a runpath.
set -euo pipefail
src=$1
build=$2
type=$3
cxx=$4
own_runpath=$5
here=$src/tests/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "installed consumer: $*" >&2
  exit 1
}
command -v pkg-config >/dev/null || fail "pkg-config is needed to build the program through it"

if [ "$type" = SHARED_LIBRARY ]; then
  own=shared other=static other_flag=OFF
else
  own=static other=shared other_flag=ON
fi
cmake --install "$build" --prefix "$work/$own" >/dev/null
cmake -S "$src" -B "$work/build-$other" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER="$cxx" -DBUILD_SHARED_LIBS=$other_flag -DDBMS_TESTS=OFF \
  -DDBMS_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build-$other" -j 2 --target dbengine dbms >/dev/null
cmake --install "$work/build-$other" --prefix "$work/$other" >/dev/null

printf '%s\n' Attribute.h Condition.h DBApp.h DBEngine.h Error.h ParseRecords.h Parserv4.h Relation.h \
  >"$work/headers"

# Runs a consumer binary and compares its output; for the shared install it must load the
# installed libdbengine.so.1, and for the static one no shared engine library at all.
check_run() {
  local kind=$1 program=$2 libdir=$3
  if [ "$kind" = shared ]; then
    readelf -d "$program" | grep -q 'NEEDED.*\[libdbengine\.so\.1\]' ||
      fail "$program does not load libdbengine.so.1"
  elif readelf -d "$program" | grep -q 'NEEDED.*libdbengine'; then
    fail "$program loads a shared engine library, linked against the static install"
  fi
  LD_LIBRARY_PATH=$libdir "$program" >"$work/out" || fail "$program ended with status $?"
  diff "$here/expected.txt" "$work/out" || fail "$program printed other output"
}

for kind in static shared; do
  prefix=$work/$kind
  pc=$(find "$prefix" -name dbms.pc)
  [ -n "$pc" ] || fail "no dbms.pc in the $kind install"
  libdir=$(dirname "$(dirname "$pc")")

  (cd "$prefix/include/dbms" && ls) | diff "$work/headers" - ||
    fail "the $kind install holds other headers than the programming interface"
  for header in "$prefix"/include/dbms/*.h; do
    echo "#include \"$header\"" |
      "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -x c++ - ||
      fail "the installed $(basename "$header") does not compile on its own"
  done
  if [ "$kind" = shared ]; then
    [ "$(readlink "$libdir/libdbengine.so")" = libdbengine.so.1 ] ||
      fail "libdbengine.so does not link to libdbengine.so.1"
    readelf -d "$libdir/libdbengine.so.1" | grep -q 'SONAME.*\[libdbengine\.so\.1\]' ||
      fail "libdbengine.so.1 has another SONAME"
    [ ! -e "$libdir/libdbengine.a" ] || fail "the shared install holds the static archive too"
  fi

  # The CMake package.
  cmake -S "$here" -B "$work/consumer-$kind" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer-$kind" >/dev/null
  check_run $kind "$work/consumer-$kind/consumer" "$libdir"

  # pkg-config, with the compiler alone. The shared library needs nothing else, so
  # PKG_CONFIG_LIBDIR keeps any system copy out of view; the static one needs zstd (--static), so
  # the system's folders stay in view behind this install.
  if [ "$kind" = shared ]; then
    flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs dbms)
  else
    flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --static --cflags --libs dbms)
  fi
  # shellcheck disable=SC2086 # the flags are words of their own
  "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$here/main.cpp" $flags \
    -o "$work/pkg-config-$kind"
  check_run $kind "$work/pkg-config-$kind" "$libdir"

  # The installed shell of that prefix runs: the static one on its own, the shared one through
  # its runpath, or, installed without one, with its library folder named as the system's
  # folders would name it.
  shell=("$prefix/bin/dbms")
  if [ "$kind" = shared ]; then
    runpath=1
    [ "$kind" = "$own" ] && runpath=$own_runpath
    if [ "$runpath" = 1 ]; then
      readelf -d "$prefix/bin/dbms" | grep -q '(RUNPATH)' || fail "the installed shared shell has no runpath"
    else
      ! readelf -d "$prefix/bin/dbms" | grep -Eq '\((RPATH|RUNPATH)\)' ||
        fail "the installed shared shell has a runpath, in a build for a system library folder"
      shell=(env LD_LIBRARY_PATH="$libdir" "${shell[@]}")
    fi
  fi
  shell_out=$(printf 'SHOW Food ;\nEXIT ;\n' | env -u LD_LIBRARY_PATH "${shell[@]}") ||
    fail "the installed shell of the $kind install ended with status $?"
  grep -qx 'Command: EXIT' <<<"$shell_out" ||
    fail "the installed shell of the $kind install did not run"
done
echo "installed consumer: static and shared installs, each through find_package and pkg-config"
