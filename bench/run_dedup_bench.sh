#!/usr/bin/env bash
# Builds listora-cli (Release) and compares `dedup` of 1,000,000 lines (30 % repeated) with
# `LC_ALL=C sort -u` of the same file: the time and the peak memory of each whole process, and the
# memory against the input's size. The target: memory at most 2x the input, and faster than sort -u.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLISTORA_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target listora-cli >/dev/null
dir="${1:-/tmp/listora-dedup-bench}"
mkdir -p "$dir"
in="$dir/lines.txt"
if [ ! -s "$in" ]; then
  # 700,000 distinct addresses, 300,000 of them again, in a mixed order.
  awk 'BEGIN { srand(7); for (i = 0; i < 1000000; i++) { n = (i < 700000) ? i : int(rand() * 700000);
        printf "reader%07d@example-%03d.org\n", n, n % 997 } }' > "$in"
fi
size_kb=$(( $(stat -c %s "$in") / 1024 ))
measure() {  # prints "seconds peak-KB" of the command, the median of 5 runs
  local runs=()
  for _ in 1 2 3 4 5; do runs+=("$( { /usr/bin/time -f '%e %M' "$@" >/dev/null; } 2>&1 | tail -1)"); done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}
read -r lt lm < <(measure build/bench/src/cli/listora-cli --quiet dedup "$in" "$dir/out-listora.txt")
read -r st sm < <(measure env LC_ALL=C sort -u -o "$dir/out-sort.txt" "$in")
echo "input: $(wc -l < "$in") lines, ${size_kb} KB"
echo "listora-cli dedup: ${lt} s, peak ${lm} KB ($(awk -v m="$lm" -v s="$size_kb" 'BEGIN { printf "%.2f", m / s }')x the input)"
echo "LC_ALL=C sort -u:  ${st} s, peak ${sm} KB ($(awk -v m="$sm" -v s="$size_kb" 'BEGIN { printf "%.2f", m / s }')x the input)"
echo "time against sort -u: $(awk -v a="$lt" -v b="$st" 'BEGIN { printf "%.2f", a / b }')x"
