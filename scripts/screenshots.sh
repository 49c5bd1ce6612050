#!/usr/bin/env bash
# Builds the program and saves a picture of each window, on a demo data folder, under a virtual
# display: bash scripts/screenshots.sh OUTPUT-FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$#" -ne 1 ]; then
  echo "usage: bash scripts/screenshots.sh OUTPUT-FOLDER" >&2
  exit 2
fi
out="$(mkdir -p "$1" && cd "$1" && pwd)"
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}" "${LISTORA_TEST_PACKAGES[@]}"
cmake -S . -B build/screens -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_BENCH=OFF >/dev/null
cmake --build build/screens --target listora_screens --parallel
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" build/screens/tests/listora_screens "$out"
