#!/usr/bin/env bash
# Builds every target as a Debug build with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole test suite with ctest; then builds the two Debian packages from a Release build
# and checks them (scripts/package.sh --check).
#
#   bash scripts/test.sh               the suite as it is
#   bash scripts/test.sh --under-load  the suite while stress-ng keeps every core busy, to show that
#                                      no test depends on the machine's speed (also when
#                                      LISTORA_TEST_UNDER_LOAD=1)
set -euo pipefail
cd "$(dirname "$0")/.."
under_load="${LISTORA_TEST_UNDER_LOAD:-0}"
for arg in "$@"; do
  case "$arg" in
    --under-load) under_load=1 ;;
    *) echo "usage: bash scripts/test.sh [--under-load]" >&2; exit 2 ;;
  esac
done
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}" "${LISTORA_TEST_PACKAGES[@]}"
[ "$under_load" = 1 ] && listora_install_packages stress-ng

# The core's order of layers lives here, not only in a document: an include against it fails.
/usr/bin/python3 scripts/check_layers.py
/usr/bin/python3 scripts/check_layers_test.py  # the check itself, on planted trees
# One format for all C++ files, as .clang-format says.
bash scripts/check_format.sh

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLISTORA_SANITIZE=ON \
  -DLISTORA_REQUIRE_WINDOWS_CHECK=ON -DLISTORA_REQUIRE_BROWSER_TEST=ON
cmake --build build/test --parallel
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$under_load" = 1 ]; then
  # One CPU worker a core, for as long as the suite runs; ended by its PID whatever the outcome.
  stress-ng --cpu "$(nproc)" --quiet &
  stress_pid=$!
  trap 'kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true' EXIT
  echo "Running the suite with stress-ng (PID $stress_pid) on $(nproc) cores"
fi
ctest --test-dir build/test --output-on-failure --timeout 600 -j2
if [ "$under_load" = 1 ]; then
  kill "$stress_pid" 2>/dev/null || true
  wait "$stress_pid" 2>/dev/null || true
  trap - EXIT
fi

# The packages as they are shipped: a Release build of their own (build/package), checked with
# dpkg-deb and lintian and installed into a scratch root (tests/package/check_packages.sh).
bash scripts/package.sh --check
