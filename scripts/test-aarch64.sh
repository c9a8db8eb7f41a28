#!/usr/bin/env bash
# Builds everything for the device (64-bit Arm) with the aarch64 preset and runs the whole
# test suite under qemu-aarch64, as the dev preset does on the host.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The target's OpenCV for the engine driver, unpacked once from the archive's arm64 packages.
./scripts/aarch64-opencv-sysroot.sh build/aarch64/opencv-sysroot
cmake --workflow --preset aarch64
