#!/usr/bin/env bash
# The program's main job today: build everything and run the benchmarks
# (the desktop application does not exist yet).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/common.sh
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)"
shopt -s nullglob
for b in build/release/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
