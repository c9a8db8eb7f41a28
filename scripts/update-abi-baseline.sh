#!/usr/bin/env bash
# Regenerates the ABI baselines abi/<arch>/*.abi of both deliverables, for the host (x86_64)
# and the device (aarch64), from RelWithDebInfo builds of the dev and aarch64 presets.
# Run it when a change of the exported interface is meant, and commit abi/ with that change:
# the binary.Abi.* tests compare every build against these files.
set -euo pipefail
cd "$(dirname "$0")/.."

dump() {  # dump <library> <baseline>
  mkdir -p "$(dirname "$2")"
  cmake -DABIDW="$(command -v abidw)" -DLIBRARY="$1" -DOUTPUT="$2" \
        -DSUPPRESSIONS="$PWD/abi/suppressions.abignore" -DSOURCE_DIR="$PWD" \
        -P cmake/scripts/DumpAbi.cmake
  echo "wrote $2"
}

# preset:architecture, the architecture named as CMAKE_SYSTEM_PROCESSOR names it
for build in "dev:$(uname -m)" "aarch64:aarch64"; do
  preset=${build%%:*}
  arch=${build#*:}
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target zuvmldw zuvcustomization
  build="build/$preset"
  dump "$build/core/zuvmldw/zuvmldw.so.0" "abi/$arch/zuvmldw.so.0.abi"
  dump "$build/staticcaps/libzuvcustomization.so.0" "abi/$arch/libzuvcustomization.so.0.abi"
done
git status --short abi
