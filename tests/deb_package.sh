#!/usr/bin/env bash
# Makes the Debian package from a shared-library build for /usr, unpacks it with dpkg-deb -x into
# a temporary folder and checks it: the files it must hold, LICENSE as its copyright file, its
# shell (which finds the unpacked library through its runpath) printing on a short script what
# the tested shell prints, and a Depends naming the package of every library its programs load.
# Arguments: the build folder to use for the package, the tested shell. Run from the source root.
set -euo pipefail
build=$1
tested=$(realpath "$2")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_SHARED_LIBS=ON -DDBMS_TESTS=OFF -DDBMS_BENCHMARKS=OFF -DDBMS_WERROR=ON
cmake --build "$build" -j 4
rm -f "$build"/dbms_*.deb
(cd "$build" && cpack -G DEB)
deb=$(echo "$build"/dbms_*_*.deb)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked/root"
for path in usr/bin/dbms usr/include/dbms/DBApp.h usr/share/man/man1/dbms.1 \
  usr/share/doc/dbms/copyright usr/lib/*/libdbengine.so.1 usr/lib/*/pkgconfig/dbms.pc \
  usr/lib/*/cmake/dbms/dbmsConfig.cmake; do
  compgen -G "$unpacked/root/$path" >/dev/null || { echo "$deb lacks $path" >&2; exit 1; }
done
cmp LICENSE "$unpacked/root/usr/share/doc/dbms/copyright"
script='CREATE TABLE T ( id INTEGER , name VARCHAR(20) ) ;
INSERT INTO T VALUES FROM ( 1 , "Ann" ) ;
SHOW T ;
SAVE T ;
EXIT ;'
mkdir "$unpacked/work" "$unpacked/expected"
(cd "$unpacked/work" && env -u LD_LIBRARY_PATH "$unpacked/root/usr/bin/dbms" <<<"$script" >../out)
(cd "$unpacked/expected" && "$tested" <<<"$script" >../expected-out)
cmp "$unpacked/expected-out" "$unpacked/out"
cmp "$unpacked/expected/T.txt" "$unpacked/work/T.txt"
depends=$(dpkg-deb -f "$deb" Depends)
for program in "$unpacked"/root/usr/bin/dbms "$unpacked"/root/usr/lib/*/libdbengine.so.1; do
  for lib in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    [ "$lib" = libdbengine.so.1 ] && continue
    # ldd shows "name => path" for most libraries, and the dynamic loader by its path alone.
    path=$(ldd "$program" | awk -v lib="$lib" '$1 == lib { print $3 }
      substr($1, length($1) - length(lib)) == "/" lib { print $1 }')
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")")
    owner=${owner%%:*}
    [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
      { echo "$deb: $program loads $lib of $owner, which Depends ($depends) lacks" >&2; exit 1; }
  done
done
echo "$deb: unpacked shell ran the script; Depends: $depends"
