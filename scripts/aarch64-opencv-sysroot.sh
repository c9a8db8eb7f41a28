#!/usr/bin/env bash
# Unpacks Debian's arm64 OpenCV (core, imgproc, dnn) with its runtime closure into a sysroot for
# the cross build of the engine driver, with ONNX's C++ library, and of mldw-run's contact sheets
# (imgproc, and libpng for the PNG): usage aarch64-opencv-sysroot.sh DIR.
#
# The packages are downloaded with apt and unpacked with dpkg-deb, never installed: a
# multiarch install would have to upgrade host packages to the same versions. The C and C++
# runtime comes from the cross toolchain (/usr/aarch64-linux-gnu) and is left out, so that the
# target's loader and C library always belong together. A finished DIR is reused as it is.
set -euo pipefail
dir=${1:?usage: $0 DIR}
# OpenCV's modules of the engine driver, and ONNX's C++ library (with protobuf, the one OpenCV
# links too) that parses the models. mldw-run draws its contact sheets with imgproc and writes
# them with libpng, whose CMake module (FindPNG) also wants zlib's headers and link.
roots=(libopencv-dnn406 libopencv-imgproc406 libopencv-core406 libonnx1 libprotobuf32 libpng16-16)
devs=(libopencv-dnn-dev libopencv-imgproc-dev libopencv-core-dev libonnx-dev libprotobuf-dev libpng-dev zlib1g-dev)
# The stamp names the packages asked for, so a sysroot of an older list is made anew.
stamp="$dir/.complete"
wanted="${roots[*]} ${devs[*]}"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$wanted" ]]; then
  exit 0
fi
# Provided by the cross toolchain, or not needed to link and run a library.
skip='^(libc6|libgcc-s1|libstdc\+\+6|libcrypt1|gcc-12-base|debconf|perl-base|dpkg|tar|zlib1g-dev|.*-common|.*-data|adduser|passwd|.*:any)$'

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
  apt-get update -qq
elif ! apt-cache show libopencv-core406:arm64 >/dev/null 2>&1; then
  apt-get update -qq
fi

work=$(mktemp -d)
chmod 755 "$work"  # apt's download user writes into it
trap 'rm -rf "$work"' EXIT
mapfile -t closure < <(
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${roots[@]/%/:arm64}" |
  grep -v '^ ' | grep -v '^<' | sed 's/:arm64$//' | sort -u | grep -Ev "$skip")
echo "aarch64-opencv-sysroot: ${#closure[@]} runtime packages and ${#devs[@]} development packages"
# Architecture-independent packages of the closure have no arm64 build: take them as they are.
mapfile -t arch_all < <(
  apt-cache show --no-all-versions "${closure[@]}" 2>/dev/null |
  awk '/^Package:/ { name = $2 } /^Architecture: all/ { print name }')
names=()
for package in "${closure[@]}" "${devs[@]}"; do
  if printf '%s\n' "${arch_all[@]}" | grep -qx -- "$package"; then
    names+=("$package")
  else
    names+=("$package:arm64")
  fi
done
(cd "$work" && apt-get download -qq "${names[@]}")
rm -rf "$dir.tmp"
mkdir -p "$dir.tmp"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$dir.tmp"
done
# One library folder, as on a merged-/usr system: the engine's device root then needs only
# usr/lib/<triplet> to let the target's loader find everything.
triplet=aarch64-linux-gnu
if [[ -d "$dir.tmp/lib/$triplet" ]]; then
  cp -a "$dir.tmp/lib/$triplet/." "$dir.tmp/usr/lib/$triplet/"
  rm -rf "$dir.tmp/lib/$triplet"
fi
# Absolute symbolic links of the packages (libfoo.so -> /usr/lib/...) would point into the
# host; make them relative to the sysroot. One into /lib/<triplet> (zlib's libz.so) goes to
# the merged folder.
find "$dir.tmp" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  target=${target/#\/lib\/$triplet\//\/usr\/lib\/$triplet\/}
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$dir.tmp$target")" "$link"
done
# BLAS and LAPACK are chosen with update-alternatives on an installed system, which unpacking
# does not run: take the reference implementations.
for impl in blas lapack; do
  for library in "$dir.tmp/usr/lib/$triplet/$impl"/lib*.so.3; do
    ln -sfn "$impl/$(basename "$library")" "$dir.tmp/usr/lib/$triplet/$(basename "$library")"
  done
done
rm -rf "$dir"
mv "$dir.tmp" "$dir"
echo "$wanted" >"$stamp"
