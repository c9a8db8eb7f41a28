#!/usr/bin/env bash
# Static analysis of the system's own code (core/, api/, staticcaps/): clang-tidy with the root
# .clang-tidy and cppcheck with .cppcheck-suppressions; and clang-tidy on mldw-config and mldw-run
# (tools/, with tools/.clang-tidy). Any finding fails.
#   scripts/static-analysis.sh            (needs clang-tidy and cppcheck: Debian's clang-tidy, cppcheck)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/static-analysis
# Configuring is enough: it writes compile_commands.json, the flags clang-tidy compiles with.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUV_BUILD_TESTS=OFF >/dev/null

# The translation units of the system; api/ holds headers only, analysed where they are included.
mapfile -t sources < <(git ls-files 'core/*.cpp' 'staticcaps/*.cpp')
mapfile -t headers < <(git ls-files 'core/*.h' 'api/*.h' 'staticcaps/*.h')
if [ "${#sources[@]}" -eq 0 ]; then
  echo "static-analysis: no sources found" >&2
  exit 1
fi

echo "clang-tidy: ${sources[*]} (and ${#headers[@]} headers)"
clang-tidy --quiet -p "$build_dir" "${sources[@]}" 2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)

# mldw-config and mldw-run: their folders by name, so that other tools keep their own rules.
mapfile -t tool_sources < <(git ls-files ':(glob)tools/*.cpp' 'tools/lib/*.cpp' 'tools/run/*.cpp')
echo "clang-tidy: ${tool_sources[*]}"
clang-tidy --quiet -p "$build_dir" "${tool_sources[@]}" 2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)

echo "cppcheck: ${sources[*]}"
include_dirs=()
for header in "${headers[@]}"; do
  include_dirs+=(-I "$(dirname "$header")")
done
# The camera stack's headers are stand-ins; they are read for the types, not analysed.
cppcheck --quiet --std=c++17 --language=c++ --enable=warning,style,performance,portability,information \
  --library=posix --library=gnu --inline-suppr --error-exitcode=1 \
  --suppressions-list=.cppcheck-suppressions \
  "${include_dirs[@]}" -I platform/camerastack/include \
  "${sources[@]}"

echo "static analysis: clean"
