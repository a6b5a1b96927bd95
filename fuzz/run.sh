#!/usr/bin/env bash
# Replays the inputs that once found faults, then runs each fuzz target for a bounded time on
# copies of its seed corpus, in a scratch working directory (SAVE writes files there), the leak
# checker on throughout. Fails on the first finding, leaving the input that found it in the
# scratch directory's artifacts/ folder, whose path is printed.
# Arguments: the fuzz build folder, then the seconds per target.
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"

for target in console_fuzz relational_fuzz; do
  corpus=${target%_fuzz}
  mkdir -p "$work/$corpus" "$work/artifacts" "$work/cwd-$corpus"
  cp "$here/corpus/$corpus/"* "$work/$corpus/"
  dict=()
  if [ "$corpus" = console ]; then
    dict=(-dict="$here/console.dict")
  fi
  # Each input that once found a fault, five times in one process: the inputs that leaked when
  # the target ran the fuzzer runtime's copies of the program's functions leak only when run more
  # than once.
  regressions=("$here/regressions/$corpus/"*)
  if [ -e "${regressions[0]}" ]; then
    echo "== $target: ${#regressions[@]} regression inputs, 5 runs each"
    if ! (cd "$work/cwd-$corpus" && "$OLDPWD/$build/fuzz/$target" -detect_leaks=1 -runs=5 \
          "${regressions[@]}" >"$work/$target-regressions.log" 2>&1); then
      tail -n 60 "$work/$target-regressions.log"
      echo "$target failed on an input of $here/regressions/$corpus"
      exit 1
    fi
  fi
  echo "== $target for ${seconds}s"
  if ! (cd "$work/cwd-$corpus" && "$OLDPWD/$build/fuzz/$target" "${dict[@]}" -detect_leaks=1 \
        -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/$corpus" \
        >"$work/$target.log" 2>&1); then
    tail -n 60 "$work/$target.log"
    echo "$target found a fault; the input is in $work/artifacts/"
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' \
    "$work/$target.log" || tail -n 5 "$work/$target.log"
done
rm -rf "$work"
