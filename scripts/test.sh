#!/usr/bin/env bash
# Builds everything with the developer preset and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev
cmake --build --preset dev
ctest --preset dev
