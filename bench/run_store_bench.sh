#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs the profile open/save comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_store
dir="${1:-/tmp/listora-bench}"
build/bench/bench/bench_store --dir "$dir" --peak
build/bench/bench/bench_store --dir "$dir"
