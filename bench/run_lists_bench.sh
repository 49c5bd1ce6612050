#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs the list tools comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_lists listora-cli
dir="${1:-/tmp/listora-bench}"
# Google Benchmark's flags may follow DIR (--benchmark_filter=Import: the import beside add alone).
build/bench/bench/bench_lists --dir "$dir" --cli "$PWD/build/bench/src/cli/listora-cli" "${@:2}"
