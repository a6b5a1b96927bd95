#!/usr/bin/env bash
# Runs each fuzz target for a bounded time on copies of its seed corpus, in a scratch working
# directory (SAVE writes files there). Fails on the first finding, leaving the input that found
# it in the scratch directory's artifacts/ folder, whose path is printed.
# Arguments: the fuzz build folder, then the seconds per target.
set -euo pipefail
build=$1
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)

for target in console_fuzz relational_fuzz; do
  corpus=${target%_fuzz}
  mkdir -p "$work/$corpus" "$work/artifacts" "$work/cwd-$corpus"
  cp "$here/corpus/$corpus/"* "$work/$corpus/"
  dict=()
  leaks=1
  if [ "$corpus" = console ]; then
    dict=(-dict="$here/console.dict")
    # The console target fails allocations on purpose. Linked with libFuzzer (and only then), the
    # leak checker reports vectors of statement handlers unwound by such a failure as not freed;
    # the same inputs and failure points replayed without libFuzzer free every block. Leaks on
    # this path are checked by fuzz_replay.console in the sanitizer build and by
    # alloc_fault_test, which counts every block, instead.
    leaks=0
  fi
  echo "== $target for ${seconds}s"
  if ! (cd "$work/cwd-$corpus" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=$leaks" \
        "$OLDPWD/$build/fuzz/$target" "${dict[@]}" -detect_leaks="$leaks" \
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
