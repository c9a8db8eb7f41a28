#!/usr/bin/env bash
# Configures this source tree with a sanitizer given only in CMAKE_CXX_FLAGS, as a
# distribution's sanitizer build or a consumer does, and builds and starts the program whose
# sources depend on that decision (mldw-driver-check brings its own malloc without a
# sanitizer and uses the sanitizer's hooks with one). The build must take the flag as it takes
# ZUV_SANITIZE and say so.
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_SOURCE_DIR,
# ZUV_WORK_DIR, ZUV_CXX, ZUV_SANITIZER (address or thread).
set -euo pipefail
work=$ZUV_WORK_DIR
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
build="$work/build"
cmake -S "$ZUV_SOURCE_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER="$ZUV_CXX" -DCMAKE_CXX_FLAGS="-fsanitize=$ZUV_SANITIZER" \
  -DZUV_BUILD_TESTS=OFF -DZUV_BUILD_ENGINE_DRIVER=OFF -DZUV_ENABLE_PACKAGING=OFF \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }

cmake --build "$build" --target mldw-driver-check > "$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; fail "mldw-driver-check did not build with -fsanitize=$ZUV_SANITIZER"; }
"$build/tools/mldw-driver-check" --help > "$work/help.out" 2>&1 ||
  { cat "$work/help.out" >&2; fail "mldw-driver-check built with -fsanitize=$ZUV_SANITIZER did not start"; }
grep -q "^usage: mldw-driver-check" "$work/help.out" || fail "no usage text: $(cat "$work/help.out")"
grep -qxF -- "-- Sanitizer from the compiler flags: $ZUV_SANITIZER" "$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "configure did not take -fsanitize=$ZUV_SANITIZER from CMAKE_CXX_FLAGS"; }
echo "-fsanitize=$ZUV_SANITIZER in CMAKE_CXX_FLAGS: taken as the build's sanitizer, mldw-driver-check builds and starts"
