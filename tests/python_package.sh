#!/usr/bin/env bash
# The Python package as a user gets it: `pip wheel .` in a fresh virtual environment (the build
# tools come from pyproject.toml's pinned requirements), the wheel installed into a second fresh
# environment with python/requirements-test.txt, and the pytest suite run there against the
# installed package from a folder outside python/. Then the same suite against the extension
# module built with AddressSanitizer and UndefinedBehaviorSanitizer, their runtimes preloaded into
# the interpreter and leaks checked: a memory error, an undefined behaviour or a leak of memory
# that the module (or the engine in it) allocated fails the run.
# Argument: the Python interpreter to use (default python3).
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
python=${1:-python3}
jobs=$(nproc)
((jobs > 6)) && jobs=6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "python package: $*" >&2
  exit 1
}
# Runs pytest in the environment $1 over the package's tests; a run without tests fails too.
run_tests() {
  local env=$1
  shift
  local status=0
  (cd "$work/run" && "$@" "$env/bin/python" -m pytest -p no:cacheprovider -q \
    "$project/python/tests") || status=$?
  case $status in
    0) ;;
    5) fail "pytest collected no tests" ;;
    *) fail "pytest failed (status $status)" ;;
  esac
}

mkdir "$work/run" "$work/wheels"
"$python" -m venv "$work/build-env"
"$work/build-env/bin/pip" wheel --no-deps -q -w "$work/wheels" "$project"
wheel=$(echo "$work"/wheels/dbms_engine-*.whl)
[ -f "$wheel" ] || fail "no wheel was built"
echo "python package: built $(basename "$wheel")"

"$python" -m venv "$work/test-env"
"$work/test-env/bin/pip" install -q -r "$project/python/requirements-test.txt" "$wheel"
# The package must come from the environment, not from the source tree.
(cd "$work/run" && "$work/test-env/bin/python" -c \
  'import dbms, sys; sys.exit("dbms from " + dbms.__file__ if "site-packages" not in dbms.__file__ else 0)')
run_tests "$work/test-env" env DBMS_SHELL="${DBMS_SHELL:-}"

# The sanitizer build of the module, put in place of the installed one.
CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$work/test-env/bin/pip" install -q --no-deps --force-reinstall \
  --no-build-isolation \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=cmake.define.DBMS_SANITIZE=ON \
  --config-settings=build-dir="$work/asan-build" "$project"
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# pytest's status is written down before the interpreter ends, since the leak check at the end
# replaces the exit status; the leak reports go to files of their own. Leaks of the interpreter's
# own objects (an interpreter without symbols leaves lsan.supp nothing to match) are told apart
# from the module's by their stacks: a leak counts when a frame of it is in the module, where the
# engine is linked in.
mkdir "$work/leaks"
status=0
(cd "$work/run" && env DBMS_ASAN=1 PYTHONMALLOC=malloc LD_PRELOAD="$preload" \
  ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$project/python/tests/lsan.supp:print_suppressions=0:exitcode=23:log_path=$work/leaks/report" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$work/test-env/bin/python" -c '
import sys, pytest
status = int(pytest.main(["-p", "no:cacheprovider", "-q", sys.argv[1]]))
with open(sys.argv[2], "w") as out:
    out.write(str(status))
sys.exit(status)' "$project/python/tests" "$work/pytest-status") || status=$?
[ -f "$work/pytest-status" ] || fail "the sanitizer run ended before pytest did (status $status)"
case $(cat "$work/pytest-status") in
  0) ;;
  5) fail "pytest collected no tests under the sanitizers" ;;
  *) fail "pytest failed under the sanitizers (status $(cat "$work/pytest-status"))" ;;
esac
shopt -s nullglob
reports=("$work"/leaks/report.*)
shopt -u nullglob
if ((${#reports[@]})) && grep -q "ERROR: AddressSanitizer" "${reports[@]}"; then
  cat "${reports[@]}" >&2
  fail "AddressSanitizer found an error"
fi
# Each leak report: blocks from "Direct leak" or "Indirect leak" to the blank line after them.
module_leaks=
others=0
if ((${#reports[@]})); then
  module_leaks=$(awk '/^(Direct|Indirect) leak/ { block = $0; inside = 1; next }
    inside && /^$/ { if (block ~ /_dbms\.|module\.cpp|dbms::|pybind11/) print block "\n"; inside = 0; next }
    inside { block = block "\n" $0 }' "${reports[@]}")
  others=$(cat "${reports[@]}" | grep -c '^\(Direct\|Indirect\) leak' || true)
fi
if [ -n "$module_leaks" ]; then
  echo "$module_leaks" >&2
  fail "memory allocated by the module leaked"
fi
echo "python package: the wheel's tests passed, and again under AddressSanitizer; leaks of the" \
  "module: none (of the interpreter's own objects: $others reports)"
