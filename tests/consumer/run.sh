#!/usr/bin/env bash
# Installs the project twice, with the engine as a static archive and as a shared library, and
# builds the outside program in this folder against each install in two ways: through the CMake
# package (find_package) and through pkg-config with the compiler alone. Each build must run and
# print what the program is expected to print (expected.txt, which tests/deb_package.sh shares);
# the installed headers must be the programming interface alone, and the shared library must
# carry its SONAME. Against each install it also builds and runs the example programs (examples/)
# both ways, checks the version, the C++17 requirement, that the shared library exports its
# interface alone (exported_symbols.txt), and that a program's functions named like the library's
# own change nothing (namesakes.cpp).
# Arguments: the project's source folder, its build folder, the type of the engine library in
# that build (STATIC_LIBRARY or SHARED_LIBRARY), and the C++ compiler.
# The build folder is installed as it is; the other kind of library is built here from the
# source folder.
set -euo pipefail
src=$1
build=$2
type=$3
cxx=$4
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

printf '%s\n' Arrow.h ArrowC.h Attribute.h Condition.h DBApp.h DBEngine.h Error.h Export.h ParseRecords.h Parserv4.h \
  Relation.h Version.h dbms.h \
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
      "$cxx" -std=c++17 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -I "$prefix/include" -x c++ - ||
      fail "the installed $(basename "$header") does not compile on its own"
  done
  if [ "$kind" = shared ]; then
    [ "$(readlink "$libdir/libdbengine.so")" = libdbengine.so.1 ] ||
      fail "libdbengine.so does not link to libdbengine.so.1"
    readelf -d "$libdir/libdbengine.so.1" | grep -q 'SONAME.*\[libdbengine\.so\.1\]' ||
      fail "libdbengine.so.1 has another SONAME"
    [ ! -e "$libdir/libdbengine.a" ] || fail "the shared install holds the static archive too"
    # Exactly the interface's symbols are exported.
    nm -DC --defined-only "$libdir/libdbengine.so.1" | cut -d' ' -f3- | LC_ALL=C sort |
      diff "$here/exported_symbols.txt" - ||
      fail "libdbengine.so.1 exports other symbols than exported_symbols.txt lists (> beyond it)"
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

  # The examples, through the CMake package asking for C++14 (the package makes it C++17) and
  # through pkg-config.
  cmake -S "$src/examples" -B "$work/examples-$kind" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_STANDARD=14 >/dev/null
  cmake --build "$work/examples-$kind" >/dev/null || fail "the examples do not build ($kind)"
  for example in relational statements failures; do
    expected=$src/examples/expected/$example.txt
    LD_LIBRARY_PATH=$libdir "$work/examples-$kind/$example" | diff "$expected" - ||
      fail "the example $example printed other output ($kind, find_package)"
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror "$src/examples/$example.cpp" $flags \
      -o "$work/$example-$kind"
    LD_LIBRARY_PATH=$libdir "$work/$example-$kind" | diff "$expected" - ||
      fail "the example $example printed other output ($kind, pkg-config)"
  done

  # An older standard stops at the first installed header, with the one message.
  # shellcheck disable=SC2086
  if "$cxx" -std=c++14 "$here/main.cpp" $flags -o "$work/cxx14" 2>"$work/cxx14.err"; then
    fail "a C++14 program built through pkg-config ($kind)"
  fi
  if [ "$(grep -c 'error' "$work/cxx14.err")" != 1 ] || ! grep -q 'dbms needs C++17' "$work/cxx14.err"
  then
    fail "a C++14 build through pkg-config did not stop with the one message: $(cat "$work/cxx14.err")"
  fi

  # The version the headers give and the one the library gives are the package's.
  # shellcheck disable=SC2086
  printf '%s\n' '#include <cstdio>' '#include <dbms/Version.h>' \
    'int main() { std::printf("%s %s\n", DBMS_VERSION_STRING, dbms::libraryVersion()); }' |
    "$cxx" -std=c++17 -x c++ - $flags -o "$work/version-$kind"
  package_version=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion dbms)
  [ "$(LD_LIBRARY_PATH=$libdir "$work/version-$kind")" = "$package_version $package_version" ] ||
    fail "the version header or libraryVersion() is not $package_version ($kind)"

  # A program whose functions bear the names and signatures of the library's helpers and of its
  # interface's free functions, each giving a wrong answer, and which has a class Attribute of
  # its own: the library's results and displays must be those of the same program without them,
  # with either library.
  namesakes() { # output, extra flags...
    local output=$1
    shift
    # shellcheck disable=SC2086
    "$cxx" -std=c++17 -Wall -Wextra "$@" "$here/namesakes.cpp" "$here/own_attribute.cpp" $flags \
      -o "$output"
  }
  namesakes "$work/plain-$kind" -DNO_NAMESAKES
  LD_LIBRARY_PATH=$libdir "$work/plain-$kind" >"$work/plain-$kind.out"
  grep -q 'Command: SHOW' "$work/plain-$kind.out" || fail "the namesakes program did not run"
  namesakes "$work/helpers-$kind" || fail "helpers' namesakes do not link ($kind)"
  LD_LIBRARY_PATH=$libdir "$work/helpers-$kind" | diff "$work/plain-$kind.out" - ||
    fail "a program's namesakes of the library's helpers changed its results ($kind)"
  for name in equality tokenize par_line showCMD; do
    namesakes "$work/$name-$kind" -DNAMESAKE_$name || fail "a namesake of $name does not link ($kind)"
    LD_LIBRARY_PATH=$libdir "$work/$name-$kind" | diff "$work/plain-$kind.out" - ||
      fail "a program's own $name changed the library's results ($kind)"
  done

  # The installed shell of that prefix runs on its own: it holds its own copy of the engine, so
  # the shared install's shell neither loads the shared library nor has a runpath.
  ! readelf -d "$prefix/bin/dbms" | grep -Eq 'NEEDED.*libdbengine|\((RPATH|RUNPATH)\)' ||
    fail "the installed shell of the $kind install loads the engine library or has a runpath"
  shell_out=$(printf 'SHOW Food ;\nEXIT ;\n' | env -u LD_LIBRARY_PATH "$prefix/bin/dbms") ||
    fail "the installed shell of the $kind install ended with status $?"
  grep -qx 'Command: EXIT' <<<"$shell_out" ||
    fail "the installed shell of the $kind install did not run"
done
echo "installed consumer: static and shared installs, each through find_package and pkg-config," \
  "with the examples, the version, C++17, the exports and namesakes checked"
