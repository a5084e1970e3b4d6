#!/usr/bin/env bash
# Installs what building and testing need on a fresh machine: Debian packages
# through apt-get and a CPython 3.12 virtual environment in .venv.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev libicu-dev pkg-config)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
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
.venv/bin/python -m pip install -q --disable-pip-version-check scikit-build-core pytest
