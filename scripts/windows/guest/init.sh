#!/bin/bash
# PID 1 of the emulated PC (guest-run.sh): mounts what programs need, mounts the host's shared
# folder at the same path it has on the host (so that paths in build folders hold in here too),
# runs the script named on the kernel command line in that folder, and powers the PC off.
# The share is cached in the PC (cache=loose): Wine maps programs into memory, and without the
# cache the mapped pages of a file on the share read as zeros. The host leaves the folder alone
# while the PC runs; what the PC writes reaches it by the unmount at the end.
# Serial ports: ttyS0 the kernel's console, ttyS1 the script's output, ttyS2 its exit status.
# There is no service manager and no network: the PC does this one job.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# The initramfs hands over /proc, /sys, /dev and /run already mounted.
mounted() { mountpoint -q "$1"; }
mounted /proc || mount -t proc proc /proc
mounted /sys || mount -t sysfs sys /sys
mounted /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mounted /dev/pts || mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mounted /run || mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
hostname vqn-guest

# vqn.dir=<shared folder> vqn.script=<script in it>; guest-run.sh refuses paths with spaces.
dir= script=
for word in $(cat /proc/cmdline); do
    case $word in
        vqn.dir=*) dir=${word#vqn.dir=} ;;
        vqn.script=*) script=${word#vqn.script=} ;;
    esac
done
for port in /dev/ttyS1 /dev/ttyS2; do stty -F "$port" raw -echo; done
status=125
if [ -n "$dir" ] && [ -n "$script" ] && modprobe 9pnet_virtio && modprobe 9p && mkdir -p "$dir" &&
    mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose work "$dir"; then
    # A fresh environment, as a login would give: the ready Wine prefix is the image's.
    (cd "$dir" && exec env -i PATH="$PATH" HOME=/root USER=root LANG=C.UTF-8 TERM=dumb \
        WINEPREFIX=/root/.wine WINEDEBUG=-all VQN_GUEST=1 bash "$script") > /dev/ttyS1 2>&1 < /dev/null
    status=$?
    sync
    umount "$dir"
else
    echo "guest: the shared folder (vqn.dir=$dir) or the script (vqn.script=$script) is missing" > /dev/ttyS1
fi
echo "$status" > /dev/ttyS2
sync
mount -o remount,ro /
echo o > /proc/sysrq-trigger
sleep 60
