#!/usr/bin/env bash
# Builds the Debian packages with CPack and checks them with dpkg-deb: names, architecture,
# versions, the files of each package and their modes under any umask of the packager, the
# files' machine, stripping and RUNPATH, that the hand-written Depends cover every library and
# symbol version the packaged files import, and the camera stack's virtual package names.
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_CPACK_CONFIG,
# ZUV_WORK_DIR, ZUV_MANIFEST (lines "package device-path"), ZUV_DEBIAN_ARCH, ZUV_VERSION
# (Debian version of the packages), ZUV_READELF, ZUV_CAMERA_LIBDIR (the only RUNPATH allowed),
# ZUV_CMAKE and ZUV_CHECK_ELF (CheckElf.cmake, which reads the ELF files).
set -euo pipefail
work=$ZUV_WORK_DIR
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
# Under umask 000 and 077, so that any mode taken from the packager's umask shows in the
# packages: too open under the first, closed to all but root under the second.
for mask in 077 000; do
  (umask $mask && cpack --config "$ZUV_CPACK_CONFIG" -B "$work/out-$mask") > "$work/cpack-$mask.log" 2>&1 ||
    { cat "$work/cpack-$mask.log"; exit 1; }
done
mv "$work/out-000" "$work/out"

case "$ZUV_DEBIAN_ARCH" in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  arm64) machine="AArch64" ;;
  *) echo "no machine name known for $ZUV_DEBIAN_ARCH" >&2; exit 1 ;;
esac

# The lowest Debian package version that provides a symbol version, in Debian's own terms.
package_version_for() {  # package_version_for FILE VERSION-NODE -> "package version" or nothing
  local file=$1 node=$2 n
  case "$file:$node" in
    libc.so.6:GLIBC_PRIVATE | ld-linux*:GLIBC_PRIVATE) echo "private"; return ;;
    libc.so.6:GLIBC_* | libm.so.6:GLIBC_* | ld-linux*:GLIBC_*) echo "libc6 ${node#GLIBC_}" ;;
    libgcc_s.so.1:GCC_*) echo "libgcc-s1 ${node#GCC_}" ;;
    libstdc++.so.6:GLIBCXX_3.4*)
      n=${node#GLIBCXX_3.4}; n=${n#.}; n=${n:-0}
      if   [ "$n" -le 20 ]; then echo "libstdc++6 4.9"
      elif [ "$n" -le 31 ]; then
        local majors=(5 6 7 7 8 9 9 9 11 12 13)
        echo "libstdc++6 ${majors[$((n - 21))]}"
      else echo "unknown"; fi ;;
    libstdc++.so.6:CXXABI_1.3*)
      n=${node#CXXABI_1.3}; n=${n#.}; n=${n:-0}
      if   [ "$n" -le 8 ]; then echo "libstdc++6 4.9"
      elif [ "$n" -le 14 ]; then
        local majors=(5 6 7 9 11 13)
        echo "libstdc++6 ${majors[$((n - 9))]}"
      else echo "unknown"; fi ;;
    libstdc++.so.6:CXXABI_TM_1 | libstdc++.so.6:CXXABI_FLOAT128) echo "libstdc++6 4.9" ;;
    # One node for all of libpng 1.6, whose shlibs file says 1.6.2-1; mldw-run's contact sheet
    # calls png_image_write_to_memory, which came with 1.6.22.
    libpng16.so.16:PNG16_0) echo "libpng16-16 1.6.22" ;;
    *) echo "unknown" ;;
  esac
}

package_of_library() {  # package_of_library SONAME -> Debian package, "camera-stack", or "unknown"
  case "$1" in
    libc.so.6 | libm.so.6 | ld-linux*.so.*) echo libc6 ;;
    libstdc++.so.6) echo libstdc++6 ;;
    libgcc_s.so.1) echo libgcc-s1 ;;
    # mldw-run's contact sheets (ZUV_CONTACT_SHEET).
    libopencv_imgproc.so.406) echo libopencv-imgproc406 ;;
    libopencv_core.so.406) echo libopencv-core406 ;;
    libpng16.so.16) echo libpng16-16 ;;
    zuvmldw.so.0) echo zuvmldw0 ;;
    libzuvcustomization.so.0) echo libzuvcustomization0 ;;
    # Virtual names, provided by the camera stack's packages on a device and by
    # zuvcamera-standins elsewhere.
    libzuvlog.so.0) echo libzuvlog0 ;;
    libkrencommonutils.so.0) echo libkrencommonutils0 ;;
    *) echo unknown ;;
  esac
}

declared_version() {  # declared_version DEPENDS PACKAGE -> version after ">=", "any", or nothing
  local entry
  IFS=',' read -r -a entries <<< "$1"
  for entry in "${entries[@]}"; do
    entry=$(sed "s/^ *//; s/ *$//" <<< "$entry")
    [ "${entry%% *}" = "$2" ] || continue
    if [[ "$entry" =~ \(\>=\ ([^\)]+)\)$ ]]; then echo "${BASH_REMATCH[1]}"; else echo "any"; fi
    return
  done
}

check_depends() {  # check_depends DEB-NAME DEPENDS IMPORTS DEVICE-PATH (IMPORTS: CheckElf's "-- ..." lines)
  local name=$1 depends=$2 imports=$3 elf=$4 needed pkg declared file node entry required
  while read -r needed; do
    [ -n "$needed" ] || continue
    pkg=$(package_of_library "$needed")
    case "$pkg" in
      unknown) fail "$name: $elf needs $needed, which no known package provides"; continue ;;
    esac
    [ -n "$(declared_version "$depends" "$pkg")" ] || fail "$name: $elf needs $needed, but Depends lacks $pkg"
  done < <(sed -n 's/^-- needed //p' <<< "$imports")

  while read -r file node; do
    [ -n "$file" ] || continue
    case "$(package_of_library "$file")" in libzuvlog0 | libkrencommonutils0 | zuvmldw0 | libzuvcustomization0) continue ;; esac
    entry=$(package_version_for "$file" "$node")
    case "$entry" in
      private) fail "$name: $elf uses $file's private $node"; continue ;;
      unknown) fail "$name: $elf imports $file $node, unknown to this check: add it"; continue ;;
    esac
    pkg=${entry%% *}
    required=${entry#* }
    declared=$(declared_version "$depends" "$pkg")
    if [ -z "$declared" ]; then
      fail "$name: $elf imports $file $node, but Depends lacks $pkg"
    elif [ "$declared" = any ] || ! dpkg --compare-versions "$declared" ge "$required"; then
      fail "$name: $elf imports $file $node, which needs $pkg (>= $required); Depends has $pkg (>= $declared)"
    fi
  done < <(sed -n 's/^-- version //p' <<< "$imports")
}

mapfile -t packages < <(cut -d' ' -f1 "$ZUV_MANIFEST" | sort -u)
for name in "${packages[@]}"; do
  deb="$work/out/${name}_${ZUV_VERSION}_${ZUV_DEBIAN_ARCH}.deb"
  if [ ! -f "$deb" ]; then
    fail "no package $deb"
    continue
  fi
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$deb: Package is not $name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$ZUV_VERSION" ] || fail "$deb: Version is not $ZUV_VERSION"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$ZUV_DEBIAN_ARCH" ] || fail "$deb: Architecture is not $ZUV_DEBIAN_ARCH"
  depends=$(dpkg-deb -f "$deb" Depends)

  # Each package has Debian's files of its own beside what it installs.
  expected=$({ awk -v p="$name" '$1 == p { print $2 }' "$ZUV_MANIFEST"
               printf '%s\n' "/usr/share/doc/$name/copyright" "/usr/share/doc/$name/changelog.Debian.gz" \
                              "/usr/share/lintian/overrides/$name"; } | sort)
  actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort)
  if [ "$expected" != "$actual" ]; then
    fail "$name: contents differ from the install layout (- expected, + packaged):"
    diff <(echo "$expected") <(echo "$actual") | sed -n 's/^</  -/p; s/^>/  +/p' >&2 || true
  fi

  # dpkg creates directories with the packaged modes: a world-writable camera library
  # directory would let any local user plant the driver the camera process loads, one that
  # only root may enter keeps a camera service of another user from loading the libraries.
  for built in "$deb" "$work/out-077/$(basename "$deb")"; do
    while read -r mode path; do
      case "$mode" in
        drwxr-xr-x | -rw-r--r-- | -rwxr-xr-x) ;;
        *) fail "$name: $path has mode $mode in $built" ;;
      esac
    done < <(dpkg-deb -c "$built" | awk '{ print $1, $6 }')
  done

  dpkg-deb -x "$deb" "$work/$name"
  while read -r path; do
    file="$work/$name$path"
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = "7f454c46" ] || continue
    # Machine, stripping, RPATH and RUNPATH; on success what the file imports.
    if ! imports=$("$ZUV_CMAKE" -DREADELF="$ZUV_READELF" -DMODE=shipped -DLIBRARY="$file" -DMACHINE="$machine" \
                     -DRUNPATH_ALLOWED="$ZUV_CAMERA_LIBDIR" -P "$ZUV_CHECK_ELF" 2>&1); then
      fail "$name: $path: $(sed -n 's/^    //p' <<< "$imports" | paste -sd ';' -)"
      continue
    fi
    check_depends "$name" "$depends" "$imports" "$path"
  done <<< "$actual"
done

# The development files belong to exactly this build of the runtime packages.
dev="$work/out/zuvcamera-dev_${ZUV_VERSION}_${ZUV_DEBIAN_ARCH}.deb"
if [ -f "$dev" ]; then
  for runtime in zuvmldw0 libzuvcustomization0; do
    dpkg-deb -f "$dev" Depends | grep -qF "$runtime (= $ZUV_VERSION)" ||
      fail "zuvcamera-dev does not depend on $runtime (= $ZUV_VERSION)"
  done
fi

# The installed headers include the camera stack's own.
if [ -f "$dev" ]; then
  [ -n "$(declared_version "$(dpkg-deb -f "$dev" Depends)" camera-stack-dev)" ] ||
    fail "zuvcamera-dev does not depend on camera-stack-dev, whose headers its headers include"
fi

# The stand-ins would replace the real camera stack's libraries and driver on a device.
standins="$work/out/zuvcamera-standins_${ZUV_VERSION}_${ZUV_DEBIAN_ARCH}.deb"
if [ -f "$standins" ]; then
  # They stand for the camera stack by its virtual names, and keep off a system that has it.
  for field in Provides Conflicts Replaces; do
    for virtual in libzuvlog0 libkrencommonutils0 camera-stack-dev; do
      [ -n "$(declared_version "$(dpkg-deb -f "$standins" "$field")" "$virtual")" ] ||
        fail "zuvcamera-standins: $field lacks $virtual"
    done
  done
  description=$(dpkg-deb -f "$standins" Description | tr -s ' \n' '  ')
  grep -q "development hosts" <<< "$description" && grep -q "never for a device with the real camera stack" <<< "$description" ||
    fail "zuvcamera-standins does not say it is for development hosts only: $description"
fi

# Nothing of the stand-ins may be needed by the deliverables' packages, or a device with the
# real camera stack could not install them.
for deb in "$work"/out/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  [ "$name" = zuvcamera-standins ] && continue
  dpkg-deb -f "$deb" Depends Pre-Depends Recommends | grep -q zuvcamera-standins &&
    fail "$name depends on zuvcamera-standins"
  printf '%s\n' "${packages[@]}" | grep -qx "$name" || fail "unexpected package $name"
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "packages ${packages[*]} for $ZUV_DEBIAN_ARCH: contents, machine, RUNPATH and Depends as expected"
