#!/usr/bin/env bash
# Builds the bench preset (Release) and runs the whole benchmark suite, then the callgrind
# instruction counts, and writes the tables and the plot of docs/performance.md into
# build/bench/results. Extra arguments go to the benchmark binary, for example
# --benchmark_filter=Process or --benchmark_repetitions=1.
# Needs libbenchmark-dev and valgrind (scripts/debian-packages.txt); the plot also needs
# gnuplot-nox, and without it the tables are written and the plot is left out.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench
results=build/bench/results
mkdir -p "$results"
build/bench/bench/zuvmldw_bench \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json "$@"
# The wrapper carrying the engine driver (docs/engine-driver.md), where OpenCV was found.
if [ -x build/bench/bench/zuvmldw_engine_bench ]; then
  build/bench/bench/zuvmldw_engine_bench --benchmark_repetitions=3 \
    --benchmark_out="$results/engine-bench.json" --benchmark_out_format=json
fi
bench/icount.sh build/bench | tee "$results/icount.txt"
python3 bench/report.py "$results/bench.json" "$results/icount.txt" "$results"
if command -v gnuplot > /dev/null; then
  gnuplot -e "data='$results'; out='$results/performance-models.png'" bench/plot.gp
  echo "tables: $results/report.md, plot: $results/performance-models.png"
else
  echo "tables: $results/report.md; no plot: gnuplot is not installed (apt-get install gnuplot-nox)"
fi
