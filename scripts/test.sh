#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the whole suite in a
# normal build, the unit tests again under ASan+UBSan, the threaded suites
# under TSan, and each fuzz target for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

source scripts/common.sh
jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# Sanitizer reports must fail the run, never scroll past.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}"

echo "== normal build"
configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --timeout 300

echo "== unit tests under ASan+UBSan"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=address,undefined -DTALVEX_BUILD_BENCH=OFF
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan -j"$jobs" -L unit --timeout 600

echo "== threaded suites under TSan"
configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DTALVEX_SANITIZE=thread -DTALVEX_BUILD_BENCH=OFF
cmake --build build/tsan -j"$jobs"
ctest --test-dir build/tsan -j"$jobs" -R Threaded --timeout 600 --no-tests=ignore

echo "== fuzz targets"
bash scripts/fuzz.sh "${TALVEX_FUZZ_SECONDS:-20}"
