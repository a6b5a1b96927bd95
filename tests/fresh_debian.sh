#!/usr/bin/env bash
# The README's two commands on a Debian bookworm that has nothing yet: mmdebstrap makes a minimal
# root (apt, with git and make added), a clean clone of this project's HEAD is copied in, and
# inside it
#   1. an unprivileged user without sudo runs `make run </dev/null`: it must stop before anything
#      is configured, printing the command (for root, through su -c: there is no sudo) that
#      installs every package the shell needs;
#   2. root runs `echo 'EXIT ;' | make run`: it must install those packages, build the shell and
#      run it, which prints the start-up tables and the prompt and ends with status 0;
#   3. root runs `make test`: it must install what the tests need besides and pass.
# The steps' outputs are copied out, each step's verdict is printed (with the tail of a failing
# step's output), and the root is discarded. Needs root, mmdebstrap and the network to the mirrors
# of the machine's own apt sources; takes a few minutes. Only committed work is checked.
# Argument (optional): a folder to keep the steps' outputs in (user.log, run.log, test.log).
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
keep=${1:-}

# shellcheck source=tests/debian_root.sh
. "$project/tests/debian_root.sh"
debian_root_ready "fresh Debian"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/steps"
git clone --quiet --no-hardlinks "$project" "$work/dbms"
run_packages=$("$work/dbms/scripts/deps.sh" --list run)

# The steps, run in the chroot. Each records its output and status in /out; the hook itself always
# succeeds, so that mmdebstrap goes on to copy the outputs out. DBMS_DEPS is the user's choice
# outside, not the new user's inside.
cat >"$work/steps/steps.sh" <<'EOF'
#!/bin/bash
unset DBMS_DEPS
cd /home/user/dbms
chown -R 1000:1000 /home/user
step() {
  local name=$1
  shift
  "$@" >"/out/$name.log" 2>&1
  echo $? >"/out/$name.status"
}
step user setpriv --reuid=1000 --regid=1000 --clear-groups env HOME=/home/user make run </dev/null
[ -e build ] && touch /out/user.configured
step run sh -c "echo 'EXIT ;' | make run"
step test make test
exit 0
EOF

started=$(date +%s)
debian_root_run "$work" git,make /home/user/dbms
echo "fresh Debian: bootstrap and steps took $(($(date +%s) - started)) s"

# Each step's verdict; a failing one shows the end of its output.
failed=0
verdict() {
  local name=$1 problem=$2
  if [ -z "$problem" ]; then
    echo "fresh Debian: $name: passed"
  else
    echo "fresh Debian: $name: $problem; the end of its output:"
    tail -n 60 "$work/out/$name.log" 2>/dev/null
    failed=1
  fi
}
status() {
  cat "$work/out/$1.status" 2>/dev/null || echo none
}

# 1. make stops with its status 2 when the dependency step ends with 1.
problem=
line="dbms: missing $run_packages; install them as root, for example with: su -c 'apt-get update && apt-get install $run_packages'"
if [ "$(status user)" != 2 ] || ! grep -q '\] Error 1$' "$work/out/user.log"; then
  problem="make run ended with status $(status user), not with the dependency step's status 1"
elif ! grep -qxF "$line" "$work/out/user.log"; then
  problem="make run did not print: $line"
elif [ -e "$work/out/user.configured" ]; then
  problem="make run configured a build folder"
fi
verdict user "$problem"
[ -z "$problem" ] && cat "$work/out/user.log"

# 2. The shell's output ends the step's: the start-up print, the prompt, the EXIT statement.
expected=$work/expected-run
{
  cat "$work/dbms/tests/startup.txt"
  printf 'TokenList: EXIT  ;  \n\nPassing the following arguments to dbEngine: \nCommand: EXIT\n'
} >"$expected"
problem=
if [ "$(status run)" != 0 ]; then
  problem="make run ended with status $(status run)"
elif ! tail -c "$(wc -c <"$expected")" "$work/out/run.log" | cmp -s - "$expected"; then
  problem="make run did not end with the start-up tables, the prompt and the EXIT statement"
fi
verdict run "$problem"
[ -z "$problem" ] && grep '^dbms: ' "$work/out/run.log"

# 3.
problem=
if [ "$(status test)" != 0 ]; then
  problem="make test ended with status $(status test)"
elif ! grep -q '^100% tests passed' "$work/out/test.log"; then
  problem="make test did not report every test passed"
fi
verdict test "$problem"
[ -z "$problem" ] && grep -E '^dbms: |tests passed|\*\*\*Skipped' "$work/out/test.log"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work"/out/*.log "$keep"/
fi
exit $failed
