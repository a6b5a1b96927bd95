#!/usr/bin/env bash
# The Python package as a user gets it: `pip wheel .` in a fresh virtual environment (the build
# tools come from pyproject.toml's pinned requirements), the wheel installed into a second fresh
# environment with python/requirements-test.txt, and the pytest suite run there against the
# installed package from a folder outside python/. Then the same suite against the extension
# module built with AddressSanitizer and UndefinedBehaviorSanitizer, their runtimes preloaded into
# the interpreter and leaks checked.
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
run_tests "$work/test-env" env DBMS_ASAN=1 PYTHONMALLOC=malloc LD_PRELOAD="$preload" \
  ASAN_OPTIONS=detect_leaks=1 \
  LSAN_OPTIONS="suppressions=$project/python/tests/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "python package: the wheel's tests passed, and again under AddressSanitizer"
