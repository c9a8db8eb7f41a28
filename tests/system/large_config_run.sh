#!/usr/bin/env bash
# Hostile configuration files of 100 MB (or SIZE_MB) through the reader, with records or
# exception, peak heap and peak RSS (/usr/bin/time -v) per file. Figures: docs/reliability.md.
#   tests/system/large_config_run.sh [BUILD_DIR]      (default: build/dev, the dev preset)
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/dev}"
size_mb="${SIZE_MB:-100}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake --preset dev >/dev/null
  build_dir=build/dev
fi
cmake --build "$build_dir" --target config_reader_probe >/dev/null
probe="$build_dir/tests/system/config_reader_probe"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
size=$((size_mb * 1024 * 1024))

# Each generator writes exactly what its name says to the given file.
fill() { head -c "$size" /dev/zero | tr '\0' "$1"; }
repeat() { yes "$1" | head -c "$size" || true; }   # yes ends by SIGPIPE
make_file() {
  case "$1" in
    one-line-without-equals) fill 'a' ;;
    nul-bytes)               head -c "$size" /dev/zero ;;
    line-feeds-only)         fill '\n' ;;
    model-name-of-size)      printf 'model_path='; fill 'm'; printf '\n' ;;
    model-name-of-nul-bytes) printf 'model_path='; head -c "$size" /dev/zero ;;
    many-entries-one-model)  printf 'model_path=m\n'; repeat 'in_width=7' ;;
    many-models)             repeat 'model_path=m' ;;
    number-of-digits)        printf 'model_path=m\nin_width='; fill '9'; printf '\n' ;;
    equals-signs-only)       fill '=' ;;
  esac
}

printf '%-26s %10s  %s\n' "file (${size_mb} MB)" "wall s" "result; peak heap; peak RSS (probe) / max RSS (time -v)"
for name in one-line-without-equals nul-bytes line-feeds-only model-name-of-size model-name-of-nul-bytes \
            many-entries-one-model many-models number-of-digits equals-signs-only; do
  file="$work/$name.cfg"
  make_file "$name" > "$file"
  start=$(date +%s.%N)
  result=$(ZUVLOG_MASK=0 /usr/bin/time -v -o "$work/time.txt" "$probe" "$file")
  end=$(date +%s.%N)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  printf '%-26s %10.2f  %s / %s KiB\n' "$name" "$(awk "BEGIN { print $end - $start }")" "$result" "$rss"
  rm -f "$file"
done
