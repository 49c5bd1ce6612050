#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs the profile open/save comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_store listora-cli
dir="${1:-/tmp/listora-bench}"
# Further arguments go to bench_store: --records 10000000 (with a DIR of its own) for ten million.
build/bench/bench/bench_store --dir "$dir" --peak "${@:2}"
build/bench/bench/bench_store --dir "$dir" --compare --cli "$PWD/build/bench/src/cli/listora-cli" "${@:2}"
build/bench/bench/bench_store --dir "$dir" "${@:2}"
