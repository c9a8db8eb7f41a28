#!/usr/bin/env bash
# Builds the Debian packages and runs Debian's lintian over them: no errors, no warnings and no
# unhardened program, every tag a package keeps overridden in it with its reason
# (cmake/packaging/lintian-overrides).
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_CPACK_CONFIG,
# ZUV_WORK_DIR, ZUV_LINTIAN.
set -euo pipefail
work=$ZUV_WORK_DIR
rm -rf "$work"
mkdir -p "$work"
cpack --config "$ZUV_CPACK_CONFIG" -B "$work/out" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }

# Informational tags are shown, since lintian counts missing hardening of a program among them:
# the tools run on devices and must be hardened as the libraries are.
status=0
"$ZUV_LINTIAN" --fail-on error,warning --display-info --tag-display-limit 0 \
  "$work"/out/*.deb > "$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
if [ "$status" -ne 0 ]; then
  echo "FAIL: lintian exits with $status: fix each tag above, or override it in the package with its reason" >&2
  exit 1
fi
if grep -q '^[IWE]: .*: hardening-' "$work/lintian.log"; then
  echo "FAIL: a packaged program or library is not hardened (hardening-* above)" >&2
  exit 1
fi
# What the overrides hide, for the reader of the log (lintian counts them in its exit status).
"$ZUV_LINTIAN" --show-overrides --tag-display-limit 0 "$work"/out/*.deb 2>&1 | grep '^O:' || true
echo "lintian: no errors or warnings in $(cd "$work/out" && echo *.deb)"
