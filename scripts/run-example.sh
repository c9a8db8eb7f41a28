#!/usr/bin/env bash
# The main job: installs what is missing, builds, runs every model of the shipped example
# configuration through the wrapper with mldw-run, with the reference driver and with the engine
# driver, leaves a contact sheet of each run (every model's input beside its output) and their
# output frames as PNG pictures, then runs the customization plug-in example.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
build=build/dev
out=$build/example-output
mkdir -p "$out"
# The wrapper loads its driver from the device's path; on the host the loader shim maps that
# path into the device root staged in the build tree. The wrapper's log lines (errors and
# info) go to standard error. The example lists one DSP model, which the reference CPU driver
# rejects on purpose: it is reported, and does not fail the run.
ZUVLOG_MASK=9 "$build/tools/mldw-run" --device-root "$build/device-root" --frames 100 \
  --allow-rejected --output-dir "$out" examples/config/models.cfg
# The same through the engine driver (real ONNX networks on OpenCV) and its own device root.
# The example lists one GPU model, which is refused where no OpenCL GPU exists.
echo
engine_out=$build/example-output/engine
mkdir -p "$engine_out"
ZUVLOG_MASK=9 "$build/tools/mldw-run" --device-root "$build/engine-device-root" --frames 20 \
  --allow-rejected --output-dir "$engine_out" examples/config/engine-models.cfg
# mldw-run writes PPM; a PNG beside each one opens in any image viewer.
for ppm in "$out"/*.ppm "$engine_out"/*.ppm; do
  pnmtopng "$ppm" > "${ppm%.ppm}.png"
done
echo "contact sheets: $out/contact-sheet-models.cfg.png $engine_out/contact-sheet-engine-models.cfg.png"
echo "output frames: $out/*.png $engine_out/*.png"
echo
"$build/examples/customization/customization_example"
