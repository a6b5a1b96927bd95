#!/usr/bin/env bash
# Installs the built project into a temporary prefix, builds the consumer against it, runs it and
# checks what it prints. Arguments: the project's build folder, then this folder.
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer" >"$work/out"

dashes26=--------------------------
dashes13=-------------
printf '%s\n' "1 2" $dashes26 People $dashes13 id INTEGER "" 1 2 $dashes13 \
  $dashes13 name "VARCHAR(20)" "" Ann Bob $dashes13 $dashes26 >"$work/expected"
diff "$work/expected" "$work/out"
echo "installed consumer: output as expected"
