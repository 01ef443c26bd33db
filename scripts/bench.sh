#!/usr/bin/env bash
# The benchmarks: builds every benchmark program and runs them in turn (the desktop ones on
# Qt's offscreen platform). Name some to run only those: bash scripts/bench.sh pelq_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '== %s\n' "$*"; }

bash scripts/install-deps.sh
source scripts/common.sh
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
mapfile -t all < <(cmake --build build/release --target help | sed -n 's/^\([a-z0-9_]*_bench\):.*/\1/p')
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
step "building ${wanted[*]}"
cmake --build build/release -j"$(nproc)" --target "${wanted[@]}"
# The history benchmark's full 100,000 saves take a quarter of an hour of disk syncs; the
# quick run saves a few thousand (set the variables for the full runs). The same for the
# history queries' and exports' fixtures (a million messages in the full runs).
export TALVEX_HISTORY_BENCH_MESSAGES="${TALVEX_HISTORY_BENCH_MESSAGES:-3000}"
export TALVEX_HISTORY_READ_BENCH_MESSAGES="${TALVEX_HISTORY_READ_BENCH_MESSAGES:-100000}"
export TALVEX_HISTORY_EXPORT_BENCH_MESSAGES="${TALVEX_HISTORY_EXPORT_BENCH_MESSAGES:-100000}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
for name in "${wanted[@]}"; do
  b=$(find build/release -name "$name" -type f -perm -u+x | head -n 1)
  step "$name"
  "$b" --benchmark_min_time=0.2
done
