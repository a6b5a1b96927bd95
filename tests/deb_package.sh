#!/usr/bin/env bash
# Checks the Debian packages that tests/debian_build.sh built: the source package and the seven
# binary ones (libdbengine1, libdbengine-dev, dbms, python3-dbms and the debug symbols of the
# library, the shell and the Python module), and uses them. lintian, --pedantic, on the source and binary packages must report no
# error, warning or pedantic tag; hardening-check must find the shell and the library built as
# PIE (the shell), with the stack protector, read-only relocations and immediate binding, and the
# build log must show every unit of both compiled with _FORTIFY_SOURCE and optimisation. Then
# the packages are installed with apt-get, for real, and used as a user would, with no path
# given: `man -w dbms`, a program built through `pkg-config --cflags --libs dbms` and one through
# find_package(dbms), each run and its output compared, the example programs (examples/) built
# both ways and their output compared, the installed library's exported symbols against
# tests/consumer/exported_symbols.txt, and the installed shell on a short script, whose output and
# saved file must equal the tested shell's, and the installed Python module, imported by the
# system's python3, on the same statements and a relational operation. Also checks what lintian does not: no runpath in the
# shell and no engine library loaded by it, the -dev package tied to its library's version, a Depends
# naming the package of every library that the installed programs load, the debug symbols
# installed for the installed binaries' build IDs, the ldconfig cache gaining and losing the
# library with the packages, the copyright's license text being LICENSE's and the changelog's
# entry this version's; and last that purging the packages leaves none of their files or folders
# behind. The packages are purged however the script ends (a trap). Needs root, as CI has.
# Arguments: the folder of the packages and of the first build's log (first.log), the tested
# shell. Run from the source root.
set -euo pipefail
dir=$(realpath "$1")
tested=$(realpath "$2")
src=$PWD
packages=(libdbengine1 libdbengine-dev dbms libdbengine1-dbgsym dbms-dbgsym python3-dbms
  python3-dbms-dbgsym)
export DEBIAN_FRONTEND=noninteractive
# Waits for another apt or dpkg run on the machine to finish instead of failing at once.
apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)

fail() {
  echo "deb_package: $*" >&2
  exit 1
}
installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}
# Whether dpkg holds anything of the package: installed, half-installed or its configuration.
known() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [ -n "$status" ] && [ "$status" != not-installed ]
}
# Purges whichever of the packages dpkg holds anything of.
remove_packages() {
  local present=() package
  for package in "${packages[@]}"; do
    known "$package" && present+=("$package")
  done
  if ((${#present[@]})); then
    "${apt[@]}" purge "${present[@]}" >/dev/null
  fi
}

[ "$(id -u)" = 0 ] || fail "needs root, to install the packages with apt-get"
for tool in lintian hardening-check; do
  command -v $tool >/dev/null || fail "needs $tool (scripts/deps.sh ci installs it)"
done
debs=()
for package in "${packages[@]}"; do
  deb=$(echo "$dir/${package}"_*_*.deb)
  [ -f "$deb" ] || fail "no package $package in $dir"
  debs+=("$deb")
done
changes=$(echo "$dir"/dbms_*.changes)
[ -f "$changes" ] || fail "no .changes file in $dir"
grep -q '^Architecture: source ' "$changes" || fail "$changes does not hold the source package"

# Information and experimental tags are shown, and do not fail.
lintian --pedantic --display-info --display-experimental --fail-on error,warning,pedantic \
  "$changes"

work=$(mktemp -d)
trap 'remove_packages; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# hardening-check: PIE, stack protector, RELRO and BIND_NOW, each required. Its fortify test is
# left to the build log: it passes only where a call has a buffer whose size the compiler knows,
# and it counts calls it cannot check (copies into the columns' and containers' heap storage) as
# unprotected; control flow protection is not among bookworm's hardening flags.
dpkg-deb -x "${debs[0]}" "$work/lib"
dpkg-deb -x "${debs[2]}" "$work/dbms"
library=$(echo "$work"/lib/usr/lib/*/libdbengine.so.1.*)
hardening-check "$work/dbms/usr/bin/dbms" "$library" || true
hardening-check --nofortify --nocfprotection --quiet "$work/dbms/usr/bin/dbms" "$library" ||
  fail "hardening-check finds a hardening feature missing"
# Ninja's lines: "[N/M] COMPILER FLAGS ... -o CMakeFiles/TARGET.dir/... -c SOURCE". The shell is
# its entry point, the shell's units (dbshell) and its own copy of the engine (dbengine_private).
targets='dbengine|dbengine_private|dbshell|dbms'
compiles=$(grep -E "^(\[[0-9]+/[0-9]+\] )?[^ ]*[cg]\+\+ .* -o CMakeFiles/($targets)\.dir/" \
  "$dir/first.log" || true)
[ -n "$compiles" ] || fail "the build log shows no compile of the library or the shell"
unfortified=$({ grep -v -E -e '-D_FORTIFY_SOURCE=[23] ' <<<"$compiles"
  grep -v -E ' -O[123s] ' <<<"$compiles"; } || true)
[ -z "$unfortified" ] || fail "units compiled without _FORTIFY_SOURCE: $unfortified"
echo "deb_package: $(wc -l <<<"$compiles") units of the library and the shell compiled with" \
  "_FORTIFY_SOURCE and optimisation"

version=$(dpkg-deb -f "${debs[0]}" Version)
dev_depends=$(dpkg-deb -f "${debs[1]}" Depends)
[[ ", $dev_depends," == *", libdbengine1 (= $version),"* ]] ||
  fail "libdbengine-dev's Depends ($dev_depends) lacks libdbengine1 (= $version)"
# The shell holds its own copy of the engine: it neither loads the shared library nor has a
# runpath, and so its package does not depend on libdbengine1.
if readelf -d "$work/dbms/usr/bin/dbms" | grep -E '\((RPATH|RUNPATH)\)|NEEDED.*libdbengine'; then
  fail "the packaged shell has a runpath or loads the engine library"
fi
copyright=$work/dbms/usr/share/doc/dbms/copyright
head -n 1 "$copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$copyright" ||
  fail "the copyright file names another holder than LICENSE"
# The license paragraph with its one-blank indent and its "." lines undone is LICENSE's text.
sed -n '/^License: Expat$/,/^$/p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
  diff - <(sed '1,/^Copyright (c)/d' LICENSE | sed '1{/^$/d}') ||
  fail "the license text of the copyright file differs from LICENSE"
changelog_version=$(gzip -dc "$work/dbms/usr/share/doc/dbms/changelog.gz" |
  dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "the changelog's newest entry is $changelog_version, not $version"

# Left by an earlier run that was killed before its trap ran.
remove_packages
"${apt[@]}" install "${debs[@]}"

ldconfig -p | grep -q 'libdbengine\.so\.1 ' ||
  fail "the ldconfig cache lacks libdbengine.so.1 after the install"
# The debug symbols of each installed binary, found by its build ID as debuggers look for them.
module=$(echo /usr/lib/python3/dist-packages/dbms/_dbms.*.so)
[ -f "$module" ] || fail "python3-dbms installed no module _dbms"
for binary in /usr/bin/dbms /usr/lib/*/libdbengine.so.1 "$module"; do
  id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *//p')
  debug=/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -n "$id" ] || fail "$binary has no build ID"
  [ -f "$debug" ] || fail "no debug symbols $debug for $binary"
  owner=$(dpkg -S "$debug")
  [[ $owner == *-dbgsym:* ]] || fail "$debug comes from $owner"
done
page=$(man -w dbms) || fail "man -w dbms finds no page"
[ "$page" = /usr/share/man/man1/dbms.1.gz ] || fail "man -w dbms finds $page"

# Every library that an installed program loads is in its package's Depends.
for program in /usr/bin/dbms /usr/lib/*/libdbengine.so.1 "$module"; do
  package=$(dpkg -S "$program")
  package=${package%%:*}
  depends=$(dpkg-query -W -f='${Depends}' "$package")
  for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # ldd shows "name => path" for most libraries, and the dynamic loader by its path alone.
    path=$(ldd "$program" | awk -v lib="$lib" '$1 == lib { print $3 }
      substr($1, length($1) - length(lib)) == "/" lib { print $1 }')
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")")
    owner=${owner%%:*}
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
      fail "$program loads $lib of $owner, which $package's Depends ($depends) lacks"
  done
done

# Programs built against the installed library, with no path given, and run as they are.
consumer=$src/tests/consumer
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
# shellcheck disable=SC2046 # the flags are words of their own
c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$consumer/main.cpp" \
  $(pkg-config --cflags --libs dbms) -o "$work/pkg-config-app"
cmake -S "$consumer" -B "$work/cmake-app" -G Ninja >/dev/null
grep -qx 'dbms_DIR:PATH=/usr/lib/[^/]*/cmake/dbms' "$work/cmake-app/CMakeCache.txt" ||
  fail "find_package(dbms) found $(grep '^dbms_DIR' "$work/cmake-app/CMakeCache.txt")"
cmake --build "$work/cmake-app" >/dev/null
for app in "$work/pkg-config-app" "$work/cmake-app/consumer"; do
  ldd "$app" | grep -Eq 'libdbengine\.so\.1 => (/usr)?/lib/' ||
    fail "$app does not load the installed libdbengine.so.1"
  "$app" >"$work/out" || fail "$app ended with status $?"
  diff "$consumer/expected.txt" "$work/out" || fail "$app printed other output"
done

# The example programs, as libdbengine-dev installs them, through find_package and through
# pkg-config, each against its expected output.
diff -r "$src/examples" /usr/share/doc/libdbengine-dev/examples ||
  fail "libdbengine-dev's examples differ from examples/"
cmake -S "$src/examples" -B "$work/examples" -G Ninja >/dev/null
cmake --build "$work/examples" >/dev/null || fail "the examples do not build against the packages"
for example in relational statements failures; do
  expected=$src/examples/expected/$example.txt
  "$work/examples/$example" | diff "$expected" - ||
    fail "the example $example printed other output (find_package)"
  # shellcheck disable=SC2046 # the flags are words of their own
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$src/examples/$example.cpp" \
    $(pkg-config --cflags --libs dbms) -o "$work/$example"
  "$work/$example" | diff "$expected" - || fail "the example $example printed other output (pkg-config)"
done

# The installed library exports its interface alone.
nm -DC --defined-only /usr/lib/*/libdbengine.so.1 | cut -d' ' -f3- | LC_ALL=C sort |
  diff "$consumer/exported_symbols.txt" - ||
  fail "the installed libdbengine.so.1 exports other symbols than exported_symbols.txt lists"

# The installed shell, found on PATH, against the tested one.
[ "$(command -v dbms)" = /usr/bin/dbms ] || fail "dbms on PATH is $(command -v dbms)"
script='CREATE TABLE T ( id INTEGER , name VARCHAR(20) ) ;
INSERT INTO T VALUES FROM ( 1 , "Ann" ) ;
SHOW T ;
SAVE T ;
EXIT ;'
mkdir "$work/installed" "$work/tested"
(cd "$work/installed" && dbms <<<"$script" >../installed-out)
(cd "$work/tested" && "$tested" <<<"$script" >../tested-out)
cmp "$work/tested-out" "$work/installed-out"
cmp "$work/tested/T.txt" "$work/installed/T.txt"

# The installed Python module, loading the installed library, without a runpath: the same lines
# print what the shell printed for them (after its start-up tables), SAVE writes the same file,
# and a selection finds the row.
ldd "$module" | grep -Eq 'libdbengine\.so\.1 => (/usr)?/lib/' ||
  fail "the Python module does not load the installed libdbengine.so.1"
if readelf -d "$module" | grep -E '\((RPATH|RUNPATH)\)'; then
  fail "the Python module has a runpath"
fi
mkdir "$work/python"
(cd "$work/python" && SCRIPT=$script SHELL_OUT=$work/tested-out /usr/bin/python3 -c '
import os, dbms
e = dbms.Engine()
printed = "".join(e.execute(line) for line in os.environ["SCRIPT"].splitlines()[:-1])
try:
    e.execute("EXIT ;")
    raise SystemExit("EXIT did not raise")
except dbms.NotSupportedError:
    pass
assert e.selection("T", "name", "Ann").fetchall() == [("1", "Ann")]
with open(os.environ["SHELL_OUT"]) as f:
    shell = f.read().replace("Enter DBMS Commands: ", "")
assert printed and printed in shell, "execute printed other output than the shell"
') || fail "the installed Python module failed"
cmp "$work/tested/T.txt" "$work/python/T.txt"

# Purged, the packages leave nothing: dpkg holds none of them, and of their paths only folders
# that other packages own are still there.
# dpkg lists the root of each package as "/.".
dpkg-query -L "${packages[@]}" | grep -vx '/\.' | sort -u >"$work/paths"
remove_packages
if ldconfig -p | grep -q 'libdbengine\.so\.1 '; then
  fail "the ldconfig cache still lists libdbengine.so.1 after the removal"
fi
for package in "${packages[@]}"; do
  ! known "$package" || fail "dpkg still holds $package after the purge"
done
while read -r path; do
  if [ -L "$path" ] || { [ -e "$path" ] && ! { [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; }; }
  then
    fail "$path is left after the purge"
  fi
done <"$work/paths"
echo "deb_package: ${packages[*]} lintian clean, installed, used and purged;" \
  "dbms Depends: $(dpkg-deb -f "${debs[2]}" Depends);" \
  "python3-dbms Depends: $(dpkg-deb -f "${debs[5]}" Depends)"
