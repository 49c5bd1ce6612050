#!/usr/bin/env bash
# Builds bench_gui (Release) and compares opening 1,000,000 subscribers in the main window with
# the core's load alone, three rounds each, on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_gui
dir="${1:-/tmp/listora-bench}"
export QT_QPA_PLATFORM=offscreen
for round in 1 2 3; do
  build/bench/bench/bench_gui --dir "$dir" core
  build/bench/bench/bench_gui --dir "$dir" gui
done
