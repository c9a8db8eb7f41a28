#!/usr/bin/env bash
# Installs the Debian packages with dpkg into private roots, as a packager's and an
# integrator's machines would: the packages are built under umask 077; each package installs
# once its Depends are there and not before; the camera stack's own packages satisfy them as
# our stand-ins do, and the stand-ins refuse to go beside them; a newer build upgrades every
# package and replaces every file of a previous one; and, on a host of the packages'
# architecture, the installed tools start for root and for a user without privileges.
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_CPACK_CONFIG,
# ZUV_WORK_DIR, ZUV_DEBIAN_ARCH, ZUV_VERSION (Debian version of this build's packages),
# ZUV_SOURCE_DIR, ZUV_RELEASE (the release version), ZUV_CMAKE, ZUV_VERSION_SCRIPT
# (cmake/scripts/PackageVersion.cmake), ZUV_CROSS (ON for a cross build), ZUV_HOST_TOOL (a
# build-tree tool whose C and C++ runtime the roots are given; several separated by ':').
set -euo pipefail
work=$ZUV_WORK_DIR
arch=$ZUV_DEBIAN_ARCH
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
(umask 077 && cpack --config "$ZUV_CPACK_CONFIG" -B "$work/out") > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb() { echo "$work/out/${1}_${ZUV_VERSION}_${arch}.deb"; }
runtime=("$(deb zuvmldw0)" "$(deb libzuvcustomization0)")
dev=$(deb zuvcamera-dev)
standins=$(deb zuvcamera-standins)
for file in "${runtime[@]}" "$dev" "$standins"; do
  [ -f "$file" ] || { echo "no package $file" >&2; exit 1; }
done

# The version of a build orders builds as their commits: later commits, greater versions,
# all of them greater than the release version alone (what every build was before).
repo="$work/history"
git init -q "$repo"
previous="$ZUV_RELEASE"
for commit in first second third; do
  echo "$commit" > "$repo/file"
  git -C "$repo" add file
  git -C "$repo" -c user.name=test -c user.email=test@invalid commit -qm "$commit"
  version=$("$ZUV_CMAKE" -DSOURCE_DIR="$repo" -DRELEASE="$ZUV_RELEASE" -P "$ZUV_VERSION_SCRIPT" | cut -d' ' -f1)
  dpkg --compare-versions "$version-1" gt "$previous-1" ||
    fail "the $commit commit's build has version $version-1, not greater than $previous-1 of the commit before"
  previous=$version
done
# A shallow clone's count is its own: the build warns that its packages may not upgrade.
git clone -q --depth 1 "file://$repo" "$work/shallow"
"$ZUV_CMAKE" -DSOURCE_DIR="$work/shallow" -DRELEASE="$ZUV_RELEASE" -P "$ZUV_VERSION_SCRIPT" \
  > /dev/null 2> "$work/shallow.log"
grep -q 'shallow clone' "$work/shallow.log" ||
  fail "a shallow clone's build gives no warning that its packages may not upgrade those of an earlier build"
# Sources inside another project's repository are not identified by that one's commits.
mkdir -p "$repo/vendored"
version=$("$ZUV_CMAKE" -DSOURCE_DIR="$repo/vendored" -DRELEASE="$ZUV_RELEASE" -P "$ZUV_VERSION_SCRIPT" | cut -d' ' -f1)
[ "$version" = "$ZUV_RELEASE" ] ||
  fail "sources in a folder of another repository have version $version, not the release version $ZUV_RELEASE"

# Debian's libraries that the tools load beside the C and C++ runtime (OpenCV and libpng, for
# mldw-run's contact sheets), as zuvcamera-dev names them.
mapfile -t debian_libraries < <(dpkg-deb -f "$dev" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' |
  grep -E '^(libopencv-|libpng16-)' || true)

# A root of its own with a dpkg database that has the C and C++ runtime (and those libraries)
# installed, as on any Debian system; on a host of the packages' architecture the runtime's
# files are the host's.
new_root() {  # new_root DIR
  local root=$1 package version tool
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : > "$root/var/lib/dpkg/available"
  : > "$root/var/lib/dpkg/status"
  [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --root="$root" --add-architecture "$arch"
  for package in libc6 libgcc-s1 libstdc++6 "${debian_libraries[@]}"; do
    version=$(dpkg-query -W -f='${Version}' "$package" 2> /dev/null || echo 12.2.0-14)
    printf 'Package: %s\nStatus: install ok installed\nMaintainer: none\nArchitecture: %s\nMulti-Arch: same\nVersion: %s\nDescription: present\n\n' \
      "$package" "$arch" "$version" >> "$root/var/lib/dpkg/status"
    : > "$root/var/lib/dpkg/info/$package:$arch.list"
  done
  if [ "$ZUV_CROSS" != ON ]; then
    IFS=':' read -r -a tools <<< "$ZUV_HOST_TOOL"
    for tool in "${tools[@]}"; do ldd "$tool"; done | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i }' |
        grep -E '^(/usr)?/lib(64)?/' | grep -v '^/usr/lib/camera/' | sort -u | while read -r library; do
      mkdir -p "$root$(dirname "$library")"
      cp -L "$library" "$root$library"
    done
  fi
}

install_into() {  # install_into ROOT LOG DEB...: dpkg's status
  local root=$1 log=$2
  shift 2
  dpkg --root="$root" --install "$@" > "$log" 2>&1
}

# Without what the packages need, dpkg refuses them and names what is missing.
root="$work/without-camera-stack"
new_root "$root"
if install_into "$root" "$work/without.log" "${runtime[@]}" "$dev"; then
  fail "zuvmldw0, libzuvcustomization0 and zuvcamera-dev installed without the camera stack"
fi
while read -r package needs; do
  # dpkg qualifies packages of a foreign architecture: "zuvmldw0:arm64 depends on ...".
  grep -qE "^ $package(:$arch)? depends on $needs[;. ]" "$work/without.log" ||
    fail "$package without the camera stack: dpkg does not name $needs as missing: $(tr '\n' ' ' < "$work/without.log")"
done <<'EOF'
zuvmldw0 libzuvlog0
libzuvcustomization0 libkrencommonutils0
zuvcamera-dev camera-stack-dev
zuvcamera-dev libzuvlog0
EOF

# The camera stack's packages, whatever their names, satisfy them by providing the names.
camera_stack="$work/camera-stack"
mkdir -p "$camera_stack/DEBIAN"
cat > "$camera_stack/DEBIAN/control" <<EOF
Package: vendor-camera-stack
Version: 7.0-1
Architecture: $arch
Maintainer: a vendor <vendor@invalid>
Provides: libzuvlog0, libkrencommonutils0, camera-stack-dev
Description: a camera stack of a device
EOF
dpkg-deb --root-owner-group -b "$camera_stack" "$work/vendor-camera-stack.deb" > /dev/null
root="$work/on-camera-stack"
new_root "$root"
install_into "$root" "$work/camera-stack.log" "$work/vendor-camera-stack.deb" ||
  fail "the camera stack's package does not install: $(cat "$work/camera-stack.log")"
install_into "$root" "$work/on-camera-stack.log" "${runtime[@]}" "$dev" ||
  fail "zuvmldw0, libzuvcustomization0, zuvcamera-dev do not install on the camera stack's packages: $(cat "$work/on-camera-stack.log")"
# The stand-ins' files are the camera stack's own: dpkg must keep them off such a system.
if install_into "$root" "$work/standins-on-camera-stack.log" "$standins"; then
  fail "zuvcamera-standins installed beside the camera stack's package"
fi

# A newer build upgrades every package of a previous one and replaces every file. The previous
# build here is this build's packages at the version every build had so far, each file changed.
previous_version=$ZUV_RELEASE-1
if [ "$ZUV_VERSION" = "$previous_version" ]; then
  # Sources without their git history (an exported tree) have the release version alone, as
  # the version test above expects; the upgrade is then tried from a version just below it.
  echo "note: the sources carry no git history; the upgrade starts from $ZUV_RELEASE~0-1"
  previous_version="$ZUV_RELEASE~0-1"
fi
dpkg --compare-versions "$ZUV_VERSION" gt "$previous_version" ||
  fail "version $ZUV_VERSION is not greater than $previous_version: an upgrade would keep the old packages"
mkdir -p "$work/previous"
for file in "${runtime[@]}" "$dev" "$standins"; do
  name=$(dpkg-deb -f "$file" Package)
  tree="$work/previous/$name"
  dpkg-deb -R "$file" "$tree"
  sed -i "s/^Version: .*/Version: $previous_version/; s/(= $ZUV_VERSION)/(= $previous_version)/g" "$tree/DEBIAN/control"
  find "$tree" -path "$tree/DEBIAN" -prune -o -type f -exec sh -c 'echo "previous build" >> "$1"' sh {} \;
  dpkg-deb --root-owner-group -b "$tree" "$work/previous/$name.deb" > /dev/null
done
root="$work/upgraded"
new_root "$root"
install_into "$root" "$work/previous.log" "$work"/previous/*.deb ||
  fail "the previous build does not install: $(cat "$work/previous.log")"
install_into "$root" "$work/upgrade.log" "${runtime[@]}" "$dev" "$standins" ||
  fail "the upgrade does not install: $(cat "$work/upgrade.log")"
for file in "${runtime[@]}" "$dev" "$standins"; do
  name=$(dpkg-deb -f "$file" Package)
  installed=$(dpkg-query --root="$root" -W -f='${Version}' "$name")
  [ "$installed" = "$ZUV_VERSION" ] || fail "$name is at $installed after the upgrade, not $ZUV_VERSION"
  extracted="$work/extracted/$name"
  mkdir -p "$extracted"
  dpkg-deb -x "$file" "$extracted"
  while read -r path; do
    cmp -s "$extracted/$path" "$root/$path" || fail "$name: /$path is not the new build's after the upgrade"
  done < <(cd "$extracted" && find . -type f | sed 's|^\./||')
done

# Installed, the tools start: the loader finds every library, through directories that any user
# may enter, as a camera service running as another user needs them.
if [ "$ZUV_CROSS" = ON ]; then
  echo "cross build: the installed tools are not started"
elif [ "$(id -u)" != 0 ] || ! command -v chroot > /dev/null; then
  echo "not root: the installed tools are not started in a root of their own"
else
  root="$work/with-standins"
  new_root "$root"
  install_into "$root" "$work/with-standins.log" "${runtime[@]}" "$dev" "$standins" ||
    fail "the packages do not install with the stand-ins: $(cat "$work/with-standins.log")"
  for tool in mldw-config mldw-run mldw-driver-check; do
    for user in 0:0 65534:65534; do
      chroot --userspec="$user" "$root" "/usr/bin/$tool" --help > "$work/$tool.out" 2>&1 ||
        fail "installed $tool --help as $user exits with $?: $(cat "$work/$tool.out")"
    done
  done
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "packages of $ZUV_VERSION for $arch: Depends, Provides, Conflicts and the upgrade as expected"
