#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the example camera pipeline on the
# shipped example configuration, then the customization plug-in example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target camera_pipeline customization_example
build=build/dev
out=$build/example-output
mkdir -p "$out"
# The wrapper loads its driver from the device's path; on the host that path is mapped into
# a device root in the build tree, and the log calls go to standard error.
ZUV_DEVICE_ROOT="$PWD/$build/examples/pipeline/device-root" ZUVLOG_MASK=9 \
  "$build/examples/pipeline/camera_pipeline" examples/config/models.cfg "$out"
echo "outputs written to $out"
echo
"$build/examples/customization/customization_example"
