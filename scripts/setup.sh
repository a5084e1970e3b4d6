#!/usr/bin/env bash
# Installs what is missing on a fresh machine: Debian packages through apt-get
# and a CPython 3.12 virtual environment in .venv.
#
#   setup.sh build   what building and installing the package needs (the
#                    examples): CMake, Ninja, GCC, the ICU headers and
#                    scikit-build-core
#   setup.sh [all]   that and what the tests and the benchmark need too:
#                    Clang with its sanitizer runtime, GoogleTest, Google
#                    Benchmark and pytest
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
build_packages=(cmake ninja-build g++ libicu-dev)
case $what in
  build) packages=("${build_packages[@]}") python_packages=(scikit-build-core) ;;
  all)
    packages=("${build_packages[@]}" clang libgtest-dev libbenchmark-dev)
    python_packages=(scikit-build-core pytest)
    ;;
  *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

updated=false
# Installs those of the packages named that are missing; asks nothing of the
# archive when none is.
apt_install() {
  local missing=() p sudo_cmd=""
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  if ! $updated; then
    $sudo_cmd apt-get update -qq
    updated=true
  fi
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
}

apt_install "${packages[@]}"

if [ "$what" = all ]; then
  # The sanitizer runtime must be the one of the Clang that `clang` brings,
  # the distribution's default, whose version it names in its dependency.
  deps=$(dpkg-query -W -f='${Depends}' clang)
  [[ $deps =~ (^|[ ,|])clang-([0-9]+) ]] || { echo "cannot tell Clang's version from: $deps" >&2; exit 1; }
  major=${BASH_REMATCH[2]}
  # Debian ships it in libclang-rt-N-dev, which the compiler does not depend
  # on; before that package existed it came in libclang-common-N-dev, which
  # the compiler does depend on. grep reads to the end: stopping early could
  # kill dpkg-query and fail the pipe.
  if ! installed "libclang-rt-$major-dev" &&
     ! dpkg-query -L "libclang-common-$major-dev" 2>/dev/null | grep '/libclang_rt\.asan' >/dev/null; then
    apt_install "libclang-rt-$major-dev" ||
      { echo "no sanitizer runtime found for Clang $major (libclang-rt-$major-dev)" >&2; exit 1; }
  fi
fi

find_python312() {
  if command -v pyenv >/dev/null 2>&1; then
    for d in "$(pyenv root)"/versions/3.12*; do
      [ -x "$d/bin/python3.12" ] && { echo "$d/bin/python3.12"; return; }
    done
  fi
  for d in "$HOME"/.pyenv/versions/3.12*; do
    [ -x "$d/bin/python3.12" ] && { echo "$d/bin/python3.12"; return; }
  done
  command -v python3.12 && return
  return 1
}

if [ ! -x .venv/bin/python ] || ! .venv/bin/python -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  py=$(find_python312) || { echo "CPython 3.12 is needed (pyenv install 3.12)" >&2; exit 1; }
  rm -rf .venv
  "$py" -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
.venv/bin/python -m pip install -q --disable-pip-version-check "${python_packages[@]}"
