#!/usr/bin/env bash
# Installs the package into .venv and runs the examples: a schema and its
# renderings with validation of generated queries, schema-free analysis, and
# query generation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh build
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation -Cbuild-dir=build/wheel .
for example in example.py analyse.py generate.py; do
  echo "===== $example"
  .venv/bin/python "examples/$example"
done
