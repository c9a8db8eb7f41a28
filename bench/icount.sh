#!/usr/bin/env bash
# Instructions per call, counted by callgrind: what MLDWrapper::Process adds over a direct
# call of the same driver entry (no-op driver), and what a disabled log statement costs over
# an empty one. Each loop runs for N=1000 and N=2000 calls; the difference divided by 1000
# cancels start-up and every other fixed cost, and callgrind's counts repeat exactly.
# Usage: bench/icount.sh [build dir, default build/bench]   (needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
program="$build/bench/zuvmldw_icount"
[ -x "$program" ] || { echo "no $program: build the bench preset first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "instructions system-calls" of the toggled function over N calls.
count() {
  local function=$1 calls=$2 out="$work/$1.$2"
  valgrind --tool=callgrind --toggle-collect="$function" --collect-systime=yes \
    --callgrind-out-file="$out" "$program" "$calls" >/dev/null 2>"$out.log" \
    || { cat "$out.log" >&2; exit 1; }
  awk '/^summary:/ { print $2, $3 }' "$out"
}

# Per-call instructions and system calls of one loop: (count(2000) - count(1000)) / 1000.
per_call() {
  local a b
  read -r -a a < <(count "$1" 1000)
  read -r -a b < <(count "$1" 2000)
  echo "$(( (b[0] - a[0]) / 1000 )) $(( (b[1] - a[1]) / 1000 ))"
}

read -r wrapper wrapper_sys < <(per_call zuvbench_wrapper_loop)
read -r direct direct_sys < <(per_call zuvbench_direct_loop)
read -r logged logged_sys < <(per_call zuvbench_disabled_log_loop)
read -r empty empty_sys < <(per_call zuvbench_empty_statement_loop)

printf '%-44s %14s %14s\n' "loop pass (callgrind, $(uname -m))" "instructions" "system calls"
printf '%-44s %14d %14d\n' "Process through the wrapper" "$wrapper" "$wrapper_sys"
printf '%-44s %14d %14d\n' "direct call through process_func" "$direct" "$direct_sys"
printf '%-44s %14d %14s\n' "added by the wrapper" "$((wrapper - direct))" ""
printf '%-44s %14d %14d\n' "call of a disabled error log statement" "$logged" "$logged_sys"
printf '%-44s %14d %14d\n' "call of an empty statement" "$empty" "$empty_sys"
printf '%-44s %14d %14s\n' "disabled log statement" "$((logged - empty))" ""
