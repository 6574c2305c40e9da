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
      libwebsockets17 libcap-dev)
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
# libwebsockets-dev of another architecture cannot be installed beside the
# machine's own (both ship /usr/include/lws_config.h, which differs): its
# headers and pkg-config file are unpacked into a folder of their own, which
# the cross toolchain files put first on pkg-config's path, and link the
# target's installed library.
for a in "${archs[@]}"; do
  triple=$(dpkg-architecture -a "$a" -qDEB_HOST_MULTIARCH 2>/dev/null)
  root=/opt/zorjib-cross/$triple
  [ -f "$root/usr/lib/$triple/pkgconfig/libwebsockets.pc" ] && continue
  tmp=$(mktemp -d)
  (cd "$tmp" && chmod 0755 . && apt-get download -qq "libwebsockets-dev:$a" 2>/dev/null) ||
    { echo "install-cross.sh: cannot download libwebsockets-dev:$a" >&2; exit 1; }
  $SUDO mkdir -p "$root"
  $SUDO dpkg-deb -x "$tmp"/libwebsockets-dev_*_"$a".deb "$root"
  rm -rf "$tmp"
  $SUDO sed -i "s#^prefix=.*#prefix=\"$root/usr\"#" "$root/usr/lib/$triple/pkgconfig/libwebsockets.pc"
  $SUDO ln -sf "/usr/lib/$triple/libwebsockets.so.17" "$root/usr/lib/$triple/libwebsockets.so"
  $SUDO rm -f "$root/usr/lib/$triple/libwebsockets.a"
done
