#!/usr/bin/env bash
# Cross-compiles uninst as a 32-bit Windows program with the graphical subsystem and checks the
# result: PE32, GUI subsystem, GetSystemDirectoryA and WinExec imported from KERNEL32.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)/src/uninst"
out="${1:-build/windows}"
mkdir -p "$out"
exe="$out/uninst.exe"

i686-w64-mingw32-g++ -std=c++20 -Os -Wall -Wextra -Werror -mwindows -static -s \
  -o "$exe" "$src/main.cpp" "$src/uninst.cpp"

dump="$(i686-w64-mingw32-objdump -p "$exe")"
fail=0
check() {
  if grep -Eq "$2" <<<"$dump"; then
    echo "ok: $1"
  else
    echo "FAILED: $1" >&2
    fail=1
  fi
}
check "PE32 (i386)" 'file format pei-i386'
check "PE32 optional header (magic 010b)" 'Magic[[:space:]]+010b'
check "GUI subsystem" 'Subsystem[[:space:]]+0+2[[:space:]]+\(Windows GUI\)'
check "KERNEL32 imported" 'DLL Name: KERNEL32\.dll'
# Both calls must come from KERNEL32's import block.
kernel32="$(awk '/DLL Name:/{dll=$3} dll ~ /^KERNEL32\.dll$/' <<<"$dump")"
for fn in GetSystemDirectoryA WinExec; do
  if grep -Eq "[[:space:]]$fn$" <<<"$kernel32"; then
    echo "ok: $fn from KERNEL32"
  else
    echo "FAILED: $fn is not imported from KERNEL32" >&2
    fail=1
  fi
done
if [ "$fail" -ne 0 ]; then
  exit 1
fi
echo "uninst.exe passes its checks"
