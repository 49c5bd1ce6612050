#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs the bounce check on 10,000 bounce messages in a local
# Dovecot (started on 127.0.0.1 from a scratch configuration, as in the tests). Installs Dovecot
# when missing (no service is started).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/sbin/dovecot ]; then
  source scripts/deps.sh
  listora_install_packages dovecot-imapd dovecot-pop3d
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_bounces
build/bench/bench/bench_bounces "$@"
