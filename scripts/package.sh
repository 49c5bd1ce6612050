#!/usr/bin/env bash
# Builds the two Debian packages from a Release build in build/package and prints their paths:
#
#   listora-cli_VERSION_ARCH.deb  listora-cli, its manual page, bash completion, the user timer for
#                                 'listora-cli due' and the site script; no Qt
#   listora_VERSION_ARCH.deb      the desktop program mlx2, its desktop entry, icon, AppStream
#                                 metadata and manual page; depends on listora-cli
#
#   bash scripts/package.sh          build the packages (into build/package/debs)
#   bash scripts/package.sh --check  and check them with tests/package/check_packages.sh
#                                    (dpkg-deb, lintian, an install into a scratch root)
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
for arg in "$@"; do
  case "$arg" in
    --check) check=1 ;;
    *) echo "usage: bash scripts/package.sh [--check]" >&2; exit 2 ;;
  esac
done
source scripts/deps.sh
listora_install_packages "${LISTORA_BUILD_PACKAGES[@]}" dpkg-dev file
if [ "$check" = 1 ]; then listora_install_packages lintian; fi

# Debian's hardening flags, all of them (stack protector, fortified functions, RELRO with
# immediate binding, control-flow protection), as dpkg-buildflags gives them; the optimisation is
# the Release build's own, and the binaries are stripped, so no -O2 and no -g.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
export DEB_CXXFLAGS_MAINT_STRIP="-O2 -g"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLISTORA_BUILD_TESTS=OFF -DLISTORA_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
cmake --build build/package --parallel

out="$PWD/build/package/debs"
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config build/package/CPackConfig.cmake -B "$out" >build/package/cpack.log 2>&1 ||
  { cat build/package/cpack.log >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
cli_deb="$(ls "$out"/listora-cli_*.deb)"
gui_deb="$(ls "$out"/listora_*.deb)"

if [ "$check" = 1 ]; then
  bash tests/package/check_packages.sh "$cli_deb" "$gui_deb"
fi
printf '%s\n' "$cli_deb" "$gui_deb"
