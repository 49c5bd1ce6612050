#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# every target (or the TARGETs named) for SECONDS each, two at a time, each with its seed corpus and
# inputs up to 64 KB (a stack or time fault may hide above a few KB). A finding stops that
# target and is left as crash-* in build/fuzz/findings/<target>; keep it under
# tests/fuzz/regressions/<target>/ once fixed. The executions of each run are listed at the end.
#
#   bash tests/fuzz/run_fuzzers.sh SECONDS [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:?usage: run_fuzzers.sh SECONDS [TARGET ...]}"
shift
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  # Every target the build makes (tests/fuzz/CMakeLists.txt).
  read -r -a targets <<<"$(sed -n '/set(LISTORA_FUZZ_TARGETS/,/)/p' tests/fuzz/CMakeLists.txt |
    tr -d '()' | sed 's/set//; s/LISTORA_FUZZ_TARGETS//' | tr '\n' ' ')"
fi
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DLISTORA_FUZZ=ON -DLISTORA_BUILD_BENCH=OFF >/dev/null
cmake --build build/fuzz --parallel

run_one() {
  local t="$1"
  local work="build/fuzz/work/$t" findings="build/fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  # A fresh working corpus seeded from the committed one, so the checkout stays as it is.
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  local rc=0
  build/fuzz/tests/fuzz/fuzz_"$t" "$work" -max_total_time="$seconds" -max_len=65536 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"build/fuzz/$t.log" 2>&1 || rc=$?
  local runs
  runs=$(grep -m1 'stat::number_of_executed_units' "build/fuzz/$t.log" | awk '{print $2}')
  echo "$t: exit $rc, ${runs:-?} executions in $seconds s" >>build/fuzz/summary.txt
}

: > build/fuzz/summary.txt
status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  run_one "${targets[i]}" & first=$!
  if [ $((i + 1)) -lt ${#targets[@]} ]; then
    run_one "${targets[i + 1]}" & second=$!
    wait "$second" || status=1
  fi
  wait "$first" || status=1
done
cat build/fuzz/summary.txt
if grep -q -v 'exit 0,' build/fuzz/summary.txt; then
  echo "A target found a fault: see build/fuzz/findings/" >&2
  exit 1
fi
exit "$status"
