#!/usr/bin/env bash
# The GPIO character-device path against a real kernel: builds a small Linux
# 6.1 (Debian's linux-source-6.1) with the kernel's gpio-sim chip, boots it
# under qemu with the tests and the GPIO benchmark of a build folder in its
# initramfs, and runs there the chip tests (a press read through libgpiod,
# the key lines' edges waking a sleep, the outputs driven) and the benchmark
# on a 32-line gpio-sim chip: one line write and one level read against the
# monitor bus's 200 us half-step, and a whole bus transaction. Debian's own
# kernels are built without gpio-sim, and a container has no GPIO device, so
# this is where that path runs. Not part of CI (the kernel takes minutes to
# build; it is kept in the work folder for the next run).
#
# usage: scripts/kernel-gpio.sh [BUILD_DIR]   (default build/main, built)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$here/build/main}")
for f in tests/test_input bench/bench_gpio; do
  [ -x "$build/$f" ] || { echo "kernel-gpio.sh: no $f in $build (build it first)"; exit 1; }
done
[ "$(id -u)" = 0 ] && SUDO="" || SUDO=sudo
pkgs=(linux-source-6.1 qemu-system-x86 busybox-static cpio bc flex bison libelf-dev build-essential)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work="$here/build/kernel-gpio"
mkdir -p "$work"
src="$work/linux-source-6.1"
image="$src/arch/x86/boot/bzImage"
if [ ! -f "$image" ]; then
  echo "kernel-gpio.sh: building the kernel (a few minutes, once)"
  rm -rf "$src"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$work"
  # The smallest kernel, then what a serial console, an initramfs, configfs,
  # the GPIO character device with gpio-sim and a C++ test program need.
  log="$work/kernel-build.log"
  make -C "$src" -s tinyconfig >"$log" 2>&1
  opts=(64BIT PRINTK TTY SERIAL_8250 SERIAL_8250_CONSOLE BLK_DEV_INITRD RD_GZIP BINFMT_ELF
        BINFMT_SCRIPT DEVTMPFS DEVTMPFS_MOUNT PROC_FS SYSFS CONFIGFS_FS GPIOLIB GPIO_CDEV
        GPIO_SIM FUTEX EPOLL EVENTFD SHMEM TMPFS MULTIUSER POSIX_TIMERS UNIX NET INET SMP
        FILE_LOCKING SIGNALFD TIMERFD AIO ADVISE_SYSCALLS MEMBARRIER RSEQ HIGH_RES_TIMERS PCI
        ACPI INPUT EXPERT SYSVIPC PROC_SYSCTL)
  args=()
  for o in "${opts[@]}"; do args+=(-e "$o"); done
  "$src/scripts/config" --file "$src/.config" "${args[@]}"
  make -C "$src" -s olddefconfig >>"$log" 2>&1
  grep -q '^CONFIG_GPIO_SIM=y' "$src/.config" || { echo "kernel-gpio.sh: gpio-sim did not stay in the configuration"; exit 1; }
  make -C "$src" -s -j"$(nproc)" bzImage >>"$log" 2>&1 || { tail -20 "$log"; exit 1; }
fi

# The initramfs: busybox, the two programs and the libraries they load.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,proc,sys,dev,tmp,work}
cp /bin/busybox "$root/bin/busybox"
for b in "$build/tests/test_input" "$build/bench/bench_gpio"; do
  cp "$b" "$root/work/"
  ldd "$b" | awk '/=>/ {print $3} $1 ~ /^\// {print $1}' | while read -r l; do
    [ -f "$l" ] || continue
    mkdir -p "$root$(dirname "$l")"
    cp -L "$l" "$root$l"
  done
done
cat >"$root/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
mount -t configfs none /sys/kernel/config; mount -t tmpfs tmp /tmp
echo "== kernel $(uname -r)"
cd /work
./test_input --gtest_color=no --gtest_filter='GpioKernelSim*:GpioChipOpen*' >/tmp/tests.txt 2>&1
rc=$?
grep -E '^\[ +(OK|FAILED|SKIPPED|PASSED) +\]' /tmp/tests.txt
echo "== chip tests exit $rc"
d=/sys/kernel/config/gpio-sim/bench
mkdir $d $d/bank0 && echo 32 >$d/bank0/num_lines && echo 1 >$d/live
ZJ_BENCH_GPIOCHIP=$(cat $d/bank0/chip_name) ./bench_gpio --benchmark_min_time=0.5 2>/dev/null |
  grep -E '^(Benchmark|-|BM_|Pass|Transaction|LineWrite|LevelRead)'
echo "== done"
poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initramfs.gz"

# KVM where it boots this kernel, else full emulation (slower: its times are
# upper bounds for this machine's).
accel=(-accel tcg)
if [ -w /dev/kvm ] && timeout 20 qemu-system-x86_64 -accel kvm -m 64 -display none -no-reboot \
     -kernel "$image" -append "console=ttyS0 panic=-1 rdinit=/bin/true" -serial stdio 2>/dev/null |
     grep -q 'Linux version'; then
  accel=(-accel kvm)
fi
echo "kernel-gpio.sh: booting under qemu (${accel[1]})"
timeout 600 qemu-system-x86_64 "${accel[@]}" -m 1024 -smp 2 -display none -no-reboot -serial stdio \
  -kernel "$image" -initrd "$work/initramfs.gz" -append "console=ttyS0 quiet panic=-1" |
  tr -d '\r' | tee "$work/run.txt" | sed -n '/^== kernel/,/^== done/p'
grep -q '^== chip tests exit 0' "$work/run.txt" && grep -q '^\[  PASSED  \] 2 tests' "$work/run.txt"
