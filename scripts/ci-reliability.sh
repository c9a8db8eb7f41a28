#!/usr/bin/env bash
# CI's reliability stage: every test under ASan+UBSan and under TSan, the static analysis, the
# fuzz target over its seed corpus followed by a short fuzzing run, and all tests under valgrind.
# Exits non-zero at the first failing step. Needs the Debian packages of
# scripts/debian-packages.txt (clang-tidy, cppcheck and valgrind among them), installing what is missing.
#   scripts/ci-reliability.sh            FUZZ_SECONDS (default 60) sets the fuzzing time
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

start=$SECONDS
step() { echo; echo "== $1 ($((SECONDS - start)) s into the stage)"; }

step "AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer: all tests"
cmake --workflow --preset asan
cmake --workflow --preset tsan

step "static analysis: clang-tidy and cppcheck of our code, the clang-format check"
cmake --workflow --preset lint

step "config reader fuzz target: seed corpus, then ${FUZZ_SECONDS:-60} s of fuzzing (clang, ASan+UBSan)"
# A build folder of its own, so that a developer's build/fuzz is left as it is.
fuzz_build=build/ci-fuzz
cmake --preset fuzz -B "$fuzz_build" >/dev/null
cmake --build "$fuzz_build" --target config_reader_fuzzer
fuzzer="$fuzz_build/fuzz/config_reader_fuzzer"
work="$fuzz_build/ci-run"
rm -rf "$work" && mkdir -p "$work/corpus"
# Every seed once, then mutations of them; new inputs go to a scratch folder, never the seeds.
"$fuzzer" -runs=0 fuzz/corpus/config_reader
"$fuzzer" -max_len=4096 -dict=fuzz/config_reader.dict -max_total_time="${FUZZ_SECONDS:-60}" \
  -fork="$(( $(nproc) > 4 ? 4 : $(nproc) ))" -artifact_prefix="$work/" -print_final_stats=1 \
  "$work/corpus" fuzz/corpus/config_reader 2>&1 | grep -E '^#[0-9]+: |^INFO: fuzzed|Done|ERROR|SUMMARY|stat::' | tail -n 8

step "valgrind memcheck: all tests"
scripts/valgrind.sh

echo
echo "reliability stage passed in $((SECONDS - start)) s"
