#!/usr/bin/env bash
# Reads the link map of a fuzz target (GNU ld's -Map) and fails when a function that the program
# defines was taken from the fuzzer runtime instead: where both define the same inline function
# (members of std::vector<std::string> among them), the linker keeps the copy it meets first and
# discards the others. The runtime's copies are compiled without exceptions and free nothing
# when an exception passes through them, so the target would run code the shell never runs.
# Also fails when the map shows no function defined by both, since it then proves nothing (a
# linker whose map lists no discarded sections, lld's for one).
# On failure the target is removed, so that a later build links it again instead of taking it as
# up to date.
# Arguments: the fuzz target, whose map is beside it with ".map" appended, then the fuzzer
# runtime archive.
set -euo pipefail
target=$1
map=$1.map
runtime=$(basename "$2")

# One line per input section of a function, "kept" or "discarded", its name and its file. A name
# too long for its column is followed by its address, size and file on a line of their own.
sections() {
  awk '
    /^Discarded input sections/ { part = "discarded"; next }
    /^Linker script and memory map/ { part = "kept"; next }
    part == "" { next }
    /^ \.text\./ {
      name = $1
      if (NF >= 4) print part, name, $4
      else pending = name
      next
    }
    pending != "" && NF == 3 && $1 ~ /^0x/ { print part, pending, $3 }
    { pending = "" }
  ' "$map"
}

fromRuntime() { [[ $1 == *"$runtime("* ]]; }

declare -A keptFromRuntime=() discardedFromProgram=() keptFromProgram=() discardedFromRuntime=()
while read -r part name file; do
  case "$part:$(fromRuntime "$file" && echo runtime || echo program)" in
    kept:runtime) keptFromRuntime[$name]=$file ;;
    discarded:runtime) discardedFromRuntime[$name]=$file ;;
    kept:program) keptFromProgram[$name]=$file ;;
    discarded:program) discardedFromProgram[$name]=$file ;;
  esac
done < <(sections)

wrong=()
for name in "${!keptFromRuntime[@]}"; do
  [ -n "${discardedFromProgram[$name]+set}" ] && wrong+=("$name")
done
right=0
for name in "${!keptFromProgram[@]}"; do
  [ -n "${discardedFromRuntime[$name]+set}" ] && right=$((right + 1))
done

if ((${#wrong[@]})); then
  echo "$map: ${#wrong[@]} functions of the program were taken from $runtime, for example:" >&2
  printf '%s\n' "${wrong[@]}" | sed 's/^\.text\.//' | sort | head -n 5 | c++filt | sed 's/^/  /' >&2
  echo "Link the fuzzer runtime after the program's objects and libraries." >&2
  rm -f "$target"
  exit 1
fi
if ((right == 0)); then
  echo "$map: no function is defined both by the program and by $runtime; this check cannot" \
    "tell which copy was linked (is the map GNU ld's?)" >&2
  rm -f "$target"
  exit 1
fi
echo "$map: all $right functions that the program and $runtime both define are the program's"
