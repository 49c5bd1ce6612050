#!/usr/bin/env bash
# Fails when a C++ file of the project is not as clang-format (.clang-format) writes it; with
# --fix, formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
# The files git knows and the new ones not yet added (so that --fix before a commit takes them too).
mapfile -t files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp' 'src/*.h' 'tests/*.cpp' \
  'tests/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror --style=file "${files[@]}" 2>/tmp/listora-format.$$; then
  grep -m 20 'error:' /tmp/listora-format.$$ >&2 || true
  rm -f /tmp/listora-format.$$
  echo "Some files are not formatted: run scripts/check_format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/listora-format.$$
echo "Every C++ file is formatted."
