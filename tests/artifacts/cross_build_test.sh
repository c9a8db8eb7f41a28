#!/usr/bin/env bash
# Builds what ships for the device as an integrator does with the toolchain file of their own
# SDK: compilers and a sysroot, nothing of ours, no emulator and no target OpenCV. Configure
# must succeed with the default options and say once that the tests are not registered; the
# two libraries must build for the target; nothing may be registered to run; and an install to
# a prefix of the integrator's own must write below that prefix only.
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_SOURCE_DIR,
# ZUV_WORK_DIR, ZUV_TARGET_ARCH (GNU triplet, e.g. aarch64-linux-gnu), ZUV_TARGET_PROCESSOR,
# ZUV_TARGET_MACHINE (readelf's machine name), ZUV_READELF.
set -euo pipefail
work=$ZUV_WORK_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/sysroot/usr"
# A sysroot as an SDK lays it out, made of Debian's cross toolchain's target files.
ln -s "/usr/$ZUV_TARGET_ARCH/include" "$work/sysroot/usr/include"
ln -s "/usr/$ZUV_TARGET_ARCH/lib" "$work/sysroot/usr/lib"
ln -s usr/lib "$work/sysroot/lib"
cat > "$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $ZUV_TARGET_PROCESSOR)
set(CMAKE_C_COMPILER $ZUV_TARGET_ARCH-gcc)
set(CMAKE_CXX_COMPILER $ZUV_TARGET_ARCH-g++)
set(CMAKE_SYSROOT $work/sysroot)
TOOLCHAIN

build="$work/build"
prefix="$work/prefix"
# The integrator's environment may name an emulator; this build is the one without.
env -u CMAKE_CROSSCOMPILING_EMULATOR cmake -S "$ZUV_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
notes=$(grep -c "tests are built but not registered" "$work/configure.log" || true)
[ "$notes" = 1 ] || { cat "$work/configure.log" >&2; fail "configure said $notes times that the tests are not registered"; }

cmake --build "$build" --target zuvmldw zuvcustomization > "$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the libraries did not build"; }
for library in core/zuvmldw/zuvmldw.so.0 staticcaps/libzuvcustomization.so.0; do
  machine=$("$ZUV_READELF" -h "$build/$library" | sed -n 's/^ *Machine: *//p')
  [ "$machine" = "$ZUV_TARGET_MACHINE" ] || fail "$library is built for '$machine', not $ZUV_TARGET_MACHINE"
done

listed=$(cd "$build" && ctest -N 2>&1 | sed -n 's/^Total Tests: //p')
[ "${listed:-0}" = 0 ] || fail "$listed tests registered although nothing can run them"

cmake --install "$build" > "$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "install failed"; }
for library in zuvmldw.so.0 libzuvcustomization.so.0; do
  [ -f "$prefix/lib/camera/$library" ] ||
    fail "$library is not below the prefix: $(cat "$build/install_manifest.txt")"
done
while read -r file; do
  case "$file" in
    "$prefix"/*) ;;
    *) fail "installed outside the prefix $prefix: $file" ;;
  esac
done < "$build/install_manifest.txt"
echo "built and installed below $prefix for $ZUV_TARGET_MACHINE with a toolchain file of compilers and a sysroot"
