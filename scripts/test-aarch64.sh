#!/usr/bin/env bash
# Builds everything for the device (64-bit Arm) with the aarch64 preset and runs the whole
# test suite under qemu-aarch64, as the dev preset does on the host.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset aarch64
cmake --build --preset aarch64
ctest --preset aarch64
