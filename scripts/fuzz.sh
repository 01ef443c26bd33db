#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each, all at once, for the
# given number of seconds over its seed corpus (a scratch copy, so the run
# never writes into the clone). Any crash, leak or sanitizer report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
root=$PWD
jobs=$(nproc)

source scripts/common.sh
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTALVEX_FUZZ=ON \
  -DTALVEX_BUILD_TESTS=OFF
cmake --build build/fuzz -j"$jobs"

shopt -s nullglob
pids=()
names=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  work=build/fuzz/run/$name
  rm -rf "$work"; mkdir -p "$work/corpus"
  if [[ -d fuzz/corpus/${name%_fuzz} ]]; then cp -r fuzz/corpus/"${name%_fuzz}"/. "$work/corpus/"; fi
  dict=()
  [[ -f fuzz/${name%_fuzz}.dict ]] && dict=(-dict="$PWD/fuzz/${name%_fuzz}.dict")
  ( cd "$work" && "$root/build/fuzz/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=10 "${dict[@]}" corpus > log.txt 2>&1 ) &
  pids+=($!); names+=("$name")
done

status=0
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: clean ($(grep -c '' build/fuzz/run/${names[$i]}/log.txt) log lines)"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -60 "build/fuzz/run/${names[$i]}/log.txt"; status=1
    failed=$((failed + 1))
  fi
done
echo "fuzz: $(( ${#names[@]} - failed )) passed, $failed failed"
exit $status
