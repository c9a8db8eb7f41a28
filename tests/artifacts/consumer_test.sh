#!/usr/bin/env bash
# Installs the project twice, into a staging root (DESTDIR) and into a prefix of its own
# (--prefix, as a user without root does), builds the consumer project against the first with
# its CMake package and against the second with pkg-config, and runs what was built with no
# loader setting at all: the installed programs must find the libraries by what the package
# gave them.
# Settings come from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_BUILD_DIR,
# ZUV_CONSUMER_SOURCE, ZUV_WORK_DIR, ZUV_PREFIX, ZUV_WRAPPER, ZUV_PLUGIN, ZUV_CMAKEDIR and
# ZUV_PKGCONFIGDIR as device paths, ZUV_CXX, ZUV_READELF, and for a cross build ZUV_TOOLCHAIN, ZUV_EMULATOR
# (CMake's list qemu-aarch64;-L;ROOT) and ZUV_TARGET_SYSROOT (the target's C library and
# headers in include/ and lib/).
set -euo pipefail
work=$ZUV_WORK_DIR
root="$work/root"
prefix="$work/prefix"
source=$ZUV_CONSUMER_SOURCE
emulator=()
if [ -n "${ZUV_EMULATOR:-}" ]; then
  IFS=';' read -r -a emulator <<< "$ZUV_EMULATOR"
fi

fail() { echo "FAIL: $*" >&2; exit 1; }

# A device path as it lands below the user's own prefix.
below_prefix() { echo "$prefix${1#"$ZUV_PREFIX"}"; }

rm -rf "$work"
mkdir -p "$work"
# The device's files, then the development files and the stand-ins of the camera stack, which
# install only when named.
for destination in "DESTDIR=$root" "--prefix=$prefix"; do
  for component in "" development standins; do
    args=()
    [ -z "$component" ] || args+=(--component "$component")
    if [ "${destination%%=*}" = DESTDIR ]; then
      env "$destination" cmake --install "$ZUV_BUILD_DIR" "${args[@]}" >> "$work/install.log"
    else
      cmake --install "$ZUV_BUILD_DIR" "$destination" "${args[@]}" >> "$work/install.log"
    fi
  done
done

# Runs a program with nothing in the environment that points the loader at a library.
check_run() {  # check_run NAME PROGRAM [ARGUMENTS...]
  local name=$1
  shift
  if ! env -u LD_LIBRARY_PATH -u LD_PRELOAD -u ZUV_DEVICE_ROOT "${emulator[@]}" "$@" \
         > "$work/$name.out" 2> "$work/$name.err"; then
    cat "$work/$name.out" "$work/$name.err" >&2
    fail "$name did not run"
  fi
}

check_consumer() {  # check_consumer NAME PROGRAM WRAPPER PLUGIN
  check_run "$1" "$2"
  grep -qxF "zuvmldw: $3" "$work/$1.out" || fail "$1 did not load $3: $(cat "$work/$1.out")"
  grep -qxF "zuvcustomization: $4" "$work/$1.out" || fail "$1 did not load $4: $(cat "$work/$1.out")"
  grep -qF "Failed to get context associated with model consumer-model" "$work/$1.err" ||
    fail "$1: the wrapper's log line did not reach libzuvlog: $(cat "$work/$1.err")"
  grep -qF "consumer log call 1" "$work/$1.err" ||
    fail "$1: its own log call did not reach libzuvlog: $(cat "$work/$1.err")"
}

# With the CMake package. On the host from the staging root; in a cross build as an integrator
# does, from the target's sysroot holding the installed packages beside the target's C library,
# found by find_package's own search below the sysroot, run with that sysroot as the emulator's
# root: the consumer must name the device's folders, not the sysroot's. The programs run as
# installed, without the search path CMake gives the build-tree copies.
cmake_args=(-S "$source" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX="$work/cmake-installed")
cmake_root=$root
cmake_emulator=("${emulator[@]}")
if [ -n "${ZUV_TOOLCHAIN:-}" ]; then
  cmake_root="$work/sysroot"
  for component in "" development standins; do
    args=()
    [ -z "$component" ] || args+=(--component "$component")
    DESTDIR="$cmake_root" cmake --install "$ZUV_BUILD_DIR" "${args[@]}" >> "$work/install.log"
  done
  mkdir -p "$cmake_root/usr/include" "$cmake_root/usr/lib" "$cmake_root/etc"
  ln -s "$ZUV_TARGET_SYSROOT"/include/* "$cmake_root/usr/include/"
  ln -s "$ZUV_TARGET_SYSROOT"/lib/* "$cmake_root/usr/lib/"
  ln -s usr/lib "$cmake_root/lib"
  # The target's loader must never read the host's cache or preload list.
  touch "$cmake_root/etc/ld.so.cache" "$cmake_root/etc/ld.so.preload"
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$ZUV_TOOLCHAIN" -DCMAKE_SYSROOT="$cmake_root")
  cmake_emulator=("${emulator[0]}" -L "$cmake_root")
else
  cmake_args+=(-DCMAKE_CXX_COMPILER="$ZUV_CXX" -DCMAKE_PREFIX_PATH="$root$ZUV_PREFIX")
fi
cmake "${cmake_args[@]}" > "$work/cmake-configure.log" 2>&1 ||
  { cat "$work/cmake-configure.log"; fail "consumer did not configure"; }
{ cmake --build "$work/cmake" && cmake --install "$work/cmake"; } > "$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; fail "consumer did not build"; }
if [ -n "${ZUV_TOOLCHAIN:-}" ]; then
  # The emulator's root stands for the device: the loader sees the device's paths.
  saved_emulator=("${emulator[@]}")
  emulator=("${cmake_emulator[@]}")
  check_consumer cmake-consumer "$work/cmake-installed/bin/consumer" "$ZUV_WRAPPER" "$ZUV_PLUGIN"
  check_run cmake-plugin-loader "$work/cmake-installed/bin/plugin_loader" "$ZUV_PLUGIN"
  emulator=("${saved_emulator[@]}")
  for program in consumer plugin_loader; do
    runpath=$("$ZUV_READELF" -d "$work/cmake-installed/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
      *"$cmake_root"*) fail "$program names the sysroot in its RUNPATH, which the device does not have: $runpath" ;;
    esac
  done
else
  check_consumer cmake-consumer "$work/cmake-installed/bin/consumer" "$root$ZUV_WRAPPER" "$root$ZUV_PLUGIN"
  check_run cmake-plugin-loader "$work/cmake-installed/bin/plugin_loader" "$root$ZUV_PLUGIN"
fi

# With pkg-config, from the user's own prefix, whose files name that prefix themselves.
pkgconfig_dir=$(below_prefix "$ZUV_PKGCONFIGDIR")
flags=$(env -u PKG_CONFIG_PATH -u PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR="$pkgconfig_dir" \
        pkg-config --cflags --libs zuvmldw zuvcustomization) ||
  fail "pkg-config found no package in $pkgconfig_dir"
case "$flags" in
  *"$prefix/"*) ;;
  *) fail "pkg-config's flags do not name the prefix $prefix: $flags" ;;
esac
# shellcheck disable=SC2086
"$ZUV_CXX" -std=c++17 -Wall -Wextra -Werror -o "$work/pkgconfig-consumer" "$source/consumer.cpp" $flags ||
  fail "consumer did not build with: $flags"
check_consumer pkgconfig-consumer "$work/pkgconfig-consumer" "$(below_prefix "$ZUV_WRAPPER")" \
  "$(below_prefix "$ZUV_PLUGIN")"

echo "consumer built against $root with CMake and against $prefix with pkg-config, ran without" \
     "loader settings: $flags"
