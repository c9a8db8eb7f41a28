#!/usr/bin/env bash
# Installs what is missing, builds everything with the developer preset and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
ctest --preset dev
