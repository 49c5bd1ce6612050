#!/usr/bin/env bash
# Builds every target as a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}" "${LISTORA_TEST_PACKAGES[@]}"

# The core's order of layers lives here, not only in a document: an include against it fails.
/usr/bin/python3 scripts/check_layers.py
# One format for all C++ files, as .clang-format says.
bash scripts/check_format.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLISTORA_SANITIZE=ON \
  -DLISTORA_REQUIRE_WINDOWS_CHECK=ON -DLISTORA_REQUIRE_BROWSER_TEST=ON
cmake --build build/test --parallel
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure --timeout 600 -j2
