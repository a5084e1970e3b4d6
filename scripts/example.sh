#!/usr/bin/env bash
# Installs the package into .venv and runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
# Run from the examples folder so the package comes from .venv, not the source tree.
cd examples && ../.venv/bin/python example.py
