#!/usr/bin/env bash
# The program's main job today: build everything, the desktop program among it,
# and run the benchmarks (the desktop ones on Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/common.sh
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)"
shopt -s nullglob
# The history benchmark's full 100,000 saves take a quarter of an hour of disk
# syncs; the quick run saves a few thousand (set the variable for the full one).
# The same for the history queries' fixture (a million messages in the full run).
export TALVEX_HISTORY_BENCH_MESSAGES="${TALVEX_HISTORY_BENCH_MESSAGES:-3000}"
export TALVEX_HISTORY_READ_BENCH_MESSAGES="${TALVEX_HISTORY_READ_BENCH_MESSAGES:-100000}"
export TALVEX_HISTORY_EXPORT_BENCH_MESSAGES="${TALVEX_HISTORY_EXPORT_BENCH_MESSAGES:-100000}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for b in build/release/bench/*_bench build/release/Classes/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
