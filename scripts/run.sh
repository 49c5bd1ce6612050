#!/usr/bin/env bash
# Builds Listora (Release) and starts it. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLISTORA_BUILD_TESTS=OFF -DLISTORA_BUILD_BENCH=OFF
cmake --build build/release --parallel
if [ "$#" -eq 0 ]; then
  set -- --help
fi
exec build/release/src/cli/listora-cli "$@"
