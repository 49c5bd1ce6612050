#!/usr/bin/env bash
# Builds Listora (Release) and starts the desktop program mlx2. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLISTORA_BUILD_TESTS=OFF -DLISTORA_BUILD_BENCH=OFF
cmake --build build/release --parallel
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
Listora is built (build/release/src/gui/mlx2), but there is no display to show it on.
Start it under a virtual display:   apt-get install -y xvfb xauth && xvfb-run -a bash scripts/run.sh
or use the command line, which needs none:   build/release/src/cli/listora-cli --help
MSG
  exit 1
fi
exec build/release/src/gui/mlx2 "$@"
