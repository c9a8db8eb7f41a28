#!/usr/bin/env bash
# Compiles the installed public headers as camera pipeline code does, under its own strict
# warnings: each header on its own, then consumer/strict_caller.cpp using all of them, with each
# compiler and language level. Also checks that the old libstdc++ string layout is refused.
# Settings from the environment (tests/artifacts/CMakeLists.txt sets them): ZUV_BUILD_DIR,
# ZUV_WORK_DIR, ZUV_SOURCE (consumer/strict_caller.cpp), ZUV_INCLUDEDIR and
# ZUV_CAMERA_INCLUDEDIR (device paths), ZUV_COMPILERS ('|'-separated; each may carry flags,
# e.g. "clang++ --target=aarch64-linux-gnu").
set -euo pipefail
work=$ZUV_WORK_DIR
root="$work/root"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
for component in development standins; do
  DESTDIR="$root" cmake --install "$ZUV_BUILD_DIR" --component "$component" >> "$work/install.log"
done

# Our headers as the consumer's own include directories, so that their warnings count; the
# camera stack's headers are system headers of the consumer, like the standard library.
camera_dir="$root$ZUV_CAMERA_INCLUDEDIR"
mapfile -t header_dirs < <(find "$root$ZUV_INCLUDEDIR" -mindepth 1 -maxdepth 1 -type d ! -path "$camera_dir" | sort)
mapfile -t headers < <(find "${header_dirs[@]}" -name '*.h' | sort)
[ "${#headers[@]}" -gt 0 ] || { echo "no headers installed below $ZUV_INCLUDEDIR" >&2; exit 1; }
includes=()
for dir in "${header_dirs[@]}"; do includes+=(-I "$dir"); done
includes+=(-isystem "$camera_dir")
warnings=(-Wall -Wextra -Wshadow -Wpedantic -Werror)

IFS='|' read -r -a compilers <<< "$ZUV_COMPILERS"
for compiler in "${compilers[@]}"; do
  read -r -a cxx <<< "$compiler"
  for std in c++17 c++20; do
    for header in "${headers[@]}"; do
      # Included by a file of its own, as a caller does: a header compiled as the main file
      # would count its own constants as unused.
      if ! echo "#include \"$(basename "$header")\"" |
           "${cxx[@]}" -std=$std "${warnings[@]}" "${includes[@]}" -x c++ -fsyntax-only - > "$work/out.log" 2>&1; then
        fail "$compiler -std=$std: ${header#"$root"} on its own:"
        sed 's/^/  /' "$work/out.log" >&2
      fi
    done
    if ! "${cxx[@]}" -std=$std "${warnings[@]}" "${includes[@]}" -c "$ZUV_SOURCE" -o "$work/strict_caller.o" \
         > "$work/out.log" 2>&1; then
      fail "$compiler -std=$std: $(basename "$ZUV_SOURCE"):"
      sed 's/^/  /' "$work/out.log" >&2
    fi
  done
  # The old string layout would link against the libraries and corrupt every record passed.
  if "${cxx[@]}" -std=c++17 -D_GLIBCXX_USE_CXX11_ABI=0 "${includes[@]}" -fsyntax-only "$ZUV_SOURCE" \
       > "$work/out.log" 2>&1; then
    fail "$compiler: _GLIBCXX_USE_CXX11_ABI=0 compiles"
  elif ! grep -q "_GLIBCXX_USE_CXX11_ABI=0" "$work/out.log"; then
    fail "$compiler: _GLIBCXX_USE_CXX11_ABI=0 fails without saying why:"
    sed 's/^/  /' "$work/out.log" >&2
  fi
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "${#headers[@]} headers and $(basename "$ZUV_SOURCE") compile with ${compilers[*]}, C++17 and C++20"
