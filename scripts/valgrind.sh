#!/usr/bin/env bash
# The test suite under valgrind's memcheck, in one command: an ordinary RelWithDebInfo build
# (no sanitizers), the dev preset's build/dev, every test run through CTest's memcheck step. A test fails
# on any memcheck error or definite/indirect leak (--error-exitcode), so the command fails too.
#   scripts/valgrind.sh [CTEST_REGEX]       e.g. scripts/valgrind.sh 'Stress|FileFault' for a subset
set -euo pipefail
cd "$(dirname "$0")/.."

# The developer build is exactly such a build; reusing it spares CI a second full build.
build_dir=build/dev
cmake --preset dev >/dev/null
cmake --build --preset dev

# --soname-synonyms=somalloc=nouserintercepts: test programs that replace operator new for the
# whole program (allocation failures, heap peaks) keep their own; valgrind still sees every
# block through the malloc and free those call.
options=(
  --error-exitcode=99
  --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
  --soname-synonyms=somalloc=nouserintercepts
  --num-callers=30
)
# Left out: tests that inspect files with readelf, cmake or dpkg or configure builds of their
# own rather than run our code, and the one fault test whose driver file is a copy of the test
# program itself, which makes valgrind 3.19 itself abort while reading that file's debug
# information.
exclude='^(zuvmldw|zuvcustomization|mldriver|enginedriver)\.ElfInterface$|^enginedriver\.ModelsAreReproducible$|^binary\.|^package\.|^build\.|FailsCleanlyAndRecovers/PositionIndependentExecutable'

filter=()
if [ "$#" -gt 0 ]; then
  filter=(-R "$1")
fi

cd "$build_dir"
ctest -T memcheck -j "$(nproc)" --output-on-failure --no-tests=error \
  -E "$exclude" "${filter[@]}" \
  --overwrite MemoryCheckCommand="$(command -v valgrind)" \
  --overwrite MemoryCheckCommandOptions="${options[*]}" \
  --overwrite MemoryCheckSuppressionFile="$PWD/../../tests/system/valgrind.supp" \
  2> >(grep -v 'DartConfiguration.tcl' >&2)
