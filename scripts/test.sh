#!/usr/bin/env bash
# Runs every test: the C++ tests in an optimised and an unoptimised GCC build
# and in an AddressSanitizer/UndefinedBehaviorSanitizer Clang build (all with
# warnings as errors), then the Python tests against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh all
jobs=$(nproc 2>/dev/null || echo 2)

# run_cpp DIR COMPILER [CMAKE ARGS...]
run_cpp() {
  local dir=$1 cxx
  cxx=$(command -v "$2") || { echo "$2 is needed" >&2; return 1; }
  shift 2
  # A directory configured with another compiler starts afresh: CMake would
  # switch on its own but drop the options given here, the sanitizers too.
  if [ -f "$dir/CMakeCache.txt" ] &&
     [ "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")" != "$cxx" ]; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DTARVOLIN_WERROR=ON -DTARVOLIN_BUILD_PYTHON=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# The builds use both compilers, so each run checks both.
echo "== C++ tests, optimised (GCC)"
run_cpp build/release g++ -DCMAKE_BUILD_TYPE=Release
# Unoptimised frames are several times larger: the stack thresholds and
# worker stacks of such a build must hold them too.
echo "== C++ tests, unoptimised (GCC)"
run_cpp build/debug g++ -DCMAKE_BUILD_TYPE=Debug -DTARVOLIN_BUILD_BENCH=OFF
echo "== C++ tests, AddressSanitizer + UndefinedBehaviorSanitizer (Clang)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cpp build/sanitize clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLIN_SANITIZE=ON -DTARVOLIN_BUILD_BENCH=OFF

echo "== Python tests"
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/wheel -Ccmake.define.TARVOLIN_WERROR=ON .
# Only a run that collected and passed tests counts: pytest's 5 ("no tests
# collected") fails too.
.venv/bin/python -m pytest -q tests/python
