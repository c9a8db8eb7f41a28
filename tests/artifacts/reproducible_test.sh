#!/usr/bin/env bash
# Builds the two shipped libraries once more from a copy of the sources in another folder, with
# a build folder of another name, and checks that both are byte for byte the libraries of this
# build: a source or build path left in a library (a __FILE__, the debug information) would
# make them differ, and would go to every device.
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_SOURCE_DIR,
# ZUV_BUILD_DIR, ZUV_WORK_DIR, ZUV_LIBRARIES (this build's files, colon-separated), and the
# settings of this build that decide the code: ZUV_BUILD_TYPE, ZUV_C_COMPILER, ZUV_CXX_COMPILER,
# ZUV_CXX_FLAGS, ZUV_TOOLCHAIN (empty for a host build).
set -euo pipefail
work=$ZUV_WORK_DIR
rm -rf "$work"
mkdir -p "$work/another/place/source"

# The sources as this build sees them, without any build folder or the repository.
excludes=(--exclude=./.git --exclude=./build)
case "$ZUV_BUILD_DIR/" in
  "$ZUV_SOURCE_DIR"/*) excludes+=("--exclude=./${ZUV_BUILD_DIR#"$ZUV_SOURCE_DIR"/}") ;;
esac
tar -C "$ZUV_SOURCE_DIR" "${excludes[@]}" -cf - . | tar -C "$work/another/place/source" -xf -

settings=(-G Ninja -DCMAKE_BUILD_TYPE="$ZUV_BUILD_TYPE" -DCMAKE_CXX_FLAGS="$ZUV_CXX_FLAGS"
          -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_ENGINE_DRIVER=OFF -DZUV_ENABLE_PACKAGING=OFF)
if [ -n "$ZUV_TOOLCHAIN" ]; then
  settings+=(-DCMAKE_TOOLCHAIN_FILE="$ZUV_TOOLCHAIN")
else
  settings+=(-DCMAKE_C_COMPILER="$ZUV_C_COMPILER" -DCMAKE_CXX_COMPILER="$ZUV_CXX_COMPILER")
fi
other="$work/another/place/out-of-tree"
if ! cmake -S "$work/another/place/source" -B "$other" "${settings[@]}" > "$work/build.log" 2>&1 ||
   ! cmake --build "$other" --target zuvmldw zuvcustomization >> "$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi

failures=0
IFS=':' read -r -a libraries <<< "$ZUV_LIBRARIES"
for library in "${libraries[@]}"; do
  name=$(basename "$library")
  relative=${library#"$ZUV_BUILD_DIR"/}
  copy="$other/$relative"
  if [ ! -f "$copy" ]; then
    echo "FAIL: the other build has no $relative" >&2
    failures=$((failures + 1))
  elif ! cmp -s "$library" "$copy"; then
    echo "FAIL: $name differs between $ZUV_BUILD_DIR and $other; build paths it holds:" >&2
    strings "$library" | grep -F -e "$ZUV_SOURCE_DIR" -e "$ZUV_BUILD_DIR" | sort -u | sed 's/^/  /' >&2 || true
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "${libraries[*]}: identical when built in $other"
