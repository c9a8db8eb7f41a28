#!/usr/bin/env bash
# Builds the whole project with the sanitizer presets and runs every test under them:
# asan (AddressSanitizer + UndefinedBehaviorSanitizer, no recovery) and tsan (ThreadSanitizer),
# in build/asan and build/tsan. Any sanitizer report fails its test and so this command.
#   scripts/sanitize.sh [asan|tsan]...      (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(asan tsan)
fi
for preset in "${presets[@]}"; do
  case "$preset" in
    asan|tsan) ;;
    *) echo "sanitize.sh: unknown preset '$preset' (asan or tsan)" >&2; exit 2 ;;
  esac
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j "$(nproc)"
done
