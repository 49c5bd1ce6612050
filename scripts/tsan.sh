#!/usr/bin/env bash
# Builds the core, the CLI and their tests with ThreadSanitizer (no desktop program) and runs the
# core's and the CLI's tests under it: the send's event loop and journal syncer, the check's
# cancel flag, the shared data folder's locks.
#
#   bash scripts/tsan.sh [CTEST-ARGS ...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}" "${LISTORA_TEST_PACKAGES[@]}"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLISTORA_TSAN=ON \
  -DLISTORA_BUILD_GUI=OFF -DLISTORA_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan --parallel
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build/tsan --output-on-failure --timeout 900 -j2 -L 'unit|network' "$@"
