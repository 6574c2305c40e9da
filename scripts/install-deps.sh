#!/usr/bin/env bash
# Installs what building, running and testing the program needs, on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config
  libpng-dev libfreetype-dev libasound2-dev libasound2-plugins alsa-utils
  libopus-dev libusb-1.0-0-dev libfftw3-dev libssl-dev openssl libglib2.0-dev libjpeg62-turbo-dev
  libgtest-dev googletest libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-dejavu-extra fonts-paratype
  python3 procps
  libhamlib-utils
  espeak-ng sox
  clang-14 libclang-rt-14-dev
  libgpiod-dev dpkg-dev file systemd
  libwebsockets-dev chromium
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] && SUDO="" || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Node.js and npm for the browser tests (a newer Node.js already there is kept).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  [ "$(id -u)" = 0 ] && SUDO="" || SUDO=sudo
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
# puppeteer-core for the browser tests, as the lock file pins it (it drives
# Debian's chromium and downloads no browser).
(cd "$(dirname "$0")/../tests/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
# The PT Sans files of the font slot table, where the program looks for them.
sh "$(dirname "$0")/install-fonts.sh" /
# The processor-temperature reader the refresh loop runs (a small C program).
cc -O2 -Wall -Wextra -o /usr/local/bin/my_temp.new "$(dirname "$0")/../packaging/my_temp.c"
mv /usr/local/bin/my_temp.new /usr/local/bin/my_temp
