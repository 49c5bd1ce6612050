#!/usr/bin/env bash
# Builds the benchmarks (Release) and compares sending speed with Postfix's smtp-source, both
# against smtp-sink on 127.0.0.1. Installs Postfix (unconfigured, not started) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/sbin/smtp-sink ]; then
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  source scripts/deps.sh
  listora_install_packages postfix
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_send
# With no arguments: the loopback modes and the same modes over a 40 ms round trip.
if [ "$#" -eq 0 ]; then set -- --delay-ms 20; fi
build/bench/bench/bench_send "$@"
