#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs the merge and check measurements.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_server
build/bench/bench/bench_server --dir "${1:-/tmp/listora-bench}"
