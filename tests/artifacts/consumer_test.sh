#!/usr/bin/env bash
# Installs the project into a staging root (DESTDIR) and builds the consumer project against
# it twice, with its CMake package and with pkg-config, then runs what was built.
# Settings come from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_BUILD_DIR,
# ZUV_CONSUMER_SOURCE, ZUV_WORK_DIR, ZUV_PREFIX, the installed directories ZUV_LIBRARY_DIRS
# (colon-separated), ZUV_WRAPPER, ZUV_PLUGIN, ZUV_CMAKEDIR and ZUV_PKGCONFIGDIR as device paths,
# ZUV_CXX, and for a cross build ZUV_TOOLCHAIN and ZUV_EMULATOR (CMake's list qemu-aarch64;-L;ROOT).
set -euo pipefail
work=$ZUV_WORK_DIR
root="$work/root"
source=$ZUV_CONSUMER_SOURCE
emulator=()
if [ -n "${ZUV_EMULATOR:-}" ]; then
  IFS=';' read -r -a emulator <<< "$ZUV_EMULATOR"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
# The device's files, then the development files and the stand-ins of the camera stack, which
# install only when named.
DESTDIR="$root" cmake --install "$ZUV_BUILD_DIR" > "$work/install.log"
for component in development standins; do
  DESTDIR="$root" cmake --install "$ZUV_BUILD_DIR" --component "$component" >> "$work/install.log"
done

# The libraries' RUNPATH is the device's camera library directory, so the staged copies of
# the camera stack's libraries are found through LD_LIBRARY_PATH instead.
library_path=""
IFS=':' read -r -a library_dirs <<< "$ZUV_LIBRARY_DIRS"
for dir in "${library_dirs[@]}"; do
  library_path="${library_path:+$library_path:}$root$dir"
done

check_run() {  # check_run NAME PROGRAM [ARGUMENTS...]
  local name=$1
  shift
  if ! env LD_LIBRARY_PATH="$library_path" "${emulator[@]}" "$@" > "$work/$name.out" 2> "$work/$name.err"; then
    cat "$work/$name.out" "$work/$name.err" >&2
    fail "$name did not run"
  fi
}

check_consumer() {  # check_consumer NAME PROGRAM
  check_run "$1" "$2"
  grep -qxF "zuvmldw: $root$ZUV_WRAPPER" "$work/$1.out" ||
    fail "$1 did not load the staged $ZUV_WRAPPER: $(cat "$work/$1.out")"
  grep -qxF "zuvcustomization: $root$ZUV_PLUGIN" "$work/$1.out" ||
    fail "$1 did not load the staged $ZUV_PLUGIN: $(cat "$work/$1.out")"
  grep -qF "Failed to get context associated with model consumer-model" "$work/$1.err" ||
    fail "$1: the wrapper's log line did not reach libzuvlog: $(cat "$work/$1.err")"
}

# With the CMake package. A cross toolchain searches packages below its sysroot only, so there
# the staged package is named directly.
cmake_args=(-S "$source" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release)
if [ -n "${ZUV_TOOLCHAIN:-}" ]; then
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$ZUV_TOOLCHAIN" -Dzuvmldw_DIR="$root$ZUV_CMAKEDIR")
else
  cmake_args+=(-DCMAKE_CXX_COMPILER="$ZUV_CXX" -DCMAKE_PREFIX_PATH="$root$ZUV_PREFIX")
fi
cmake "${cmake_args[@]}" > "$work/cmake-configure.log" 2>&1 ||
  { cat "$work/cmake-configure.log"; fail "consumer did not configure"; }
cmake --build "$work/cmake" > "$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; fail "consumer did not build"; }
check_consumer cmake-consumer "$work/cmake/consumer"
check_run cmake-plugin-loader "$work/cmake/plugin_loader" "$root$ZUV_PLUGIN"

# With pkg-config, relocated to the staging root by --define-prefix.
flags=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR="$root$ZUV_PKGCONFIGDIR" \
        pkg-config --define-prefix --cflags --libs zuvmldw zuvcustomization) ||
  fail "pkg-config found no package in $root$ZUV_PKGCONFIGDIR"
# shellcheck disable=SC2086
"$ZUV_CXX" -std=c++17 -Wall -Wextra -Werror -o "$work/pkgconfig-consumer" "$source/consumer.cpp" $flags ||
  fail "consumer did not build with: $flags"
check_consumer pkgconfig-consumer "$work/pkgconfig-consumer"

echo "consumer built and ran against $root with CMake and with pkg-config: $flags"
