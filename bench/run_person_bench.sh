#!/usr/bin/env bash
# Builds the benchmarks (Release) and times a person's export and erasure over 100 journals of
# 10,000 letters each.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_person
build/bench/bench/bench_person "$@"
