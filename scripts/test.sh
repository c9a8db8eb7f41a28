#!/usr/bin/env bash
# Installs what is missing, then builds everything with the developer preset and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --workflow --preset dev
