#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and nothing when they are all
# there already. Sourced by run.sh and test.sh; needs root only when something is missing.
set -euo pipefail

LISTORA_BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config libcurl4-openssl-dev ca-certificates libgmime-3.0-dev
  qt6-base-dev libgl-dev fonts-dejavu-core libsodium-dev libboost-dev libssl-dev
  qt6-webengine-dev help2man libxml2-dev qt6-charts-dev libpng-dev libjpeg-dev libgif-dev libwebp-dev
)
LISTORA_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686-win32 binutils-mingw-w64-i686 python3-aiosmtpd openssl php-cli
  xvfb xauth dovecot-imapd dovecot-pop3d desktop-file-utils appstream dpkg-dev file clang-format
  spamassassin postfix lintian
)

listora_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  # No service a package brings (Dovecot, Postfix) is started: the tests start their own.
  local policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
  fi
  # Postfix is installed unconfigured: the tests run private instances of their own.
  if printf '%s\n' "${missing[@]}" | grep -qx postfix; then
    echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  fi
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
  if [ -n "$policy" ]; then rm -f "$policy"; fi
}
