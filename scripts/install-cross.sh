#!/usr/bin/env bash
# Installs what the cross-builds for the board need on Debian 12: the cross
# toolchains, the -dev packages of the target architectures (multiarch) and
# qemu-user to run their tests. Arguments: the architectures (default
# "arm64 armhf"). Safe to run again.
set -euo pipefail
archs=("$@")
[ ${#archs[@]} -eq 0 ] && archs=(arm64 armhf)
[ "$(id -u)" = 0 ] && SUDO="" || SUDO=sudo

# Libraries the program and its tests link, per target architecture.
libs=(libpng-dev libfreetype-dev libasound2-dev libopus-dev libusb-1.0-0-dev libssl-dev
      libglib2.0-dev libjpeg62-turbo-dev libgtest-dev libgmock-dev libgpiod-dev libfftw3-dev
      libwebsockets-dev)
pkgs=(qemu-user cmake ninja-build pkg-config)
added=0
for a in "${archs[@]}"; do
  case "$a" in
    arm64) pkgs+=(g++-aarch64-linux-gnu) ;;
    armhf) pkgs+=(g++-arm-linux-gnueabihf) ;;
    *) echo "install-cross.sh: unknown architecture $a" >&2; exit 2 ;;
  esac
  if ! dpkg --print-foreign-architectures | grep -qx "$a"; then
    $SUDO dpkg --add-architecture "$a"
    added=1
  fi
  for l in "${libs[@]}"; do pkgs+=("$l:$a"); done
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ $added = 1 ]; then
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
