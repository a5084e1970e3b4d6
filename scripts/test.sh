#!/usr/bin/env bash
# Runs every test: the C++ tests in an optimised build and in an
# AddressSanitizer/UndefinedBehaviorSanitizer build (both with warnings as
# errors), then the Python tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

run_cpp() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTARVOLIN_WERROR=ON -DTARVOLIN_BUILD_PYTHON=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== C++ tests, optimised"
run_cpp build/release -DCMAKE_BUILD_TYPE=Release
echo "== C++ tests, AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cpp build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_SANITIZE=ON -DTARVOLIN_BUILD_BENCH=OFF

echo "== Python tests"
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/wheel -Ccmake.define.TARVOLIN_WERROR=ON .
# Only a run that collected and passed tests counts: pytest's 5 ("no tests
# collected") fails too.
.venv/bin/python -m pytest -q tests/python
