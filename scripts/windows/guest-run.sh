#!/usr/bin/env bash
# Runs SCRIPT in the emulated PC that build-guest.sh makes (the one place 32-bit Windows programs
# run here): boots it through a copy-on-write overlay, so that the cached image stays as it was
# made, shares FOLDER with it by 9p at the same path it has here, runs SCRIPT there as root with
# FOLDER as its working folder and the image's Wine prefix (WINEPREFIX=/root/.wine), and powers
# it off. The script's output is shown as it comes, and its exit status is this script's.
# The PC has no network. Every boot is bounded by TIMEOUT seconds (default 3600): past it, the PC
# is killed and the run fails saying so, with the last lines of the PC's own console.
# With VQN_GUEST_DISK=<image> it boots that image itself, writably (build-guest.sh's first boot).
# VQN_GUEST_MACHINE is QEMU's -machine (default pc): a check boots a PC without an 8254 timer.
# Usage: scripts/windows/guest-run.sh FOLDER SCRIPT [TIMEOUT]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
folder=$(realpath -e -- "${1:?usage: guest-run.sh FOLDER SCRIPT [TIMEOUT]}")
script=$(realpath -e -- "${2:?usage: guest-run.sh FOLDER SCRIPT [TIMEOUT]}")
timeout_s=${3:-3600}
fail() {
    echo "guest-run.sh: $*" >&2
    exit 1
}
case $script in "$folder"/*) ;; *) fail "$script is not in $folder, which is all the PC sees" ;; esac
# The paths go on the kernel's command line, where a space would split them.
case $folder$script in *[[:space:]]*) fail "no spaces in the folder's or the script's path, please" ;; esac
[ -d "$folder" ] || fail "no folder $folder"

if [ -n "${VQN_GUEST_DISK:-}" ]; then
    entry=$(dirname "$VQN_GUEST_DISK")
    disk=$VQN_GUEST_DISK format=raw
else
    entry=$(bash "$here/build-guest.sh" | tail -n 1)
fi
work=$(mktemp -d "${TMPDIR:-/var/tmp}/vqn-guest.XXXXXX")
qemu_pid=
cleanup() {
    if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${VQN_GUEST_DISK:-}" ]; then
    # What the PC writes goes to the overlay, thrown away with it.
    qemu-img create -q -f qcow2 -b "$entry/disk.raw" -F raw "$work/overlay.qcow2"
    disk=$work/overlay.qcow2 format=qcow2
fi
: > "$work/output" && : > "$work/status" && : > "$work/console"
# show_output: what the script wrote since the last call. (QEMU's serial port into a file loses
# nothing; into a pipe it dropped bytes.)
shown=0
show_output() {
    local size
    size=$(stat -c %s "$work/output")
    [ "$size" -gt "$shown" ] || return 0
    tail -c +$((shown + 1)) "$work/output" | head -c $((size - shown))
    shown=$size
}

# SMAP off: with it, QEMU's emulation kills every 32-bit Wine process (a guest kernel oops at a
# 32-bit iret). AVX2 off: with it, Qt draws with its AVX2 routines, and windows' tests died in
# them at a masked load (vpmaskmovd), whose masked-out lanes a real CPU never faults on; without
# it, Qt takes its SSE routines, and those tests pass.
# no_timer_check: the kernel's boot-time check that the timer interrupt arrives within a few
# milliseconds can fail when QEMU's threads wait behind other work, and the kernel then panics
# ("IO-APIC + timer doesn't work!"). Virtual machines' kernels skip it.
# ttyS0 the console, ttyS1 the script's output, ttyS2 its exit status (guest/init.sh).
start=$SECONDS
timeout --kill-after=10 "$timeout_s" nice -n 15 qemu-system-x86_64 \
    -accel tcg,thread=multi -smp 2 -m 4096 -cpu max,-smap,-avx2 -nic none \
    -nodefaults -display none -no-reboot -machine "${VQN_GUEST_MACHINE:-pc}" \
    -kernel "$entry/vmlinuz" -initrd "$entry/initrd.img" \
    -append "root=/dev/vda rw rootfstype=ext4 console=ttyS0 init=/usr/local/sbin/vqn-guest-init panic=-1 no_timer_check quiet loglevel=4 vqn.dir=$folder vqn.script=$script" \
    -drive "file=$disk,format=$format,if=virtio,cache=unsafe" \
    -virtfs "local,path=$folder,mount_tag=work,security_model=none,id=work" \
    -serial "file:$work/console" -serial "file:$work/output" -serial "file:$work/status" &
qemu_pid=$!
while kill -0 "$qemu_pid" 2>/dev/null; do
    show_output
    sleep 1
done
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=
show_output
if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
    tail -n 20 "$work/console" >&2
    fail "the PC did not finish within $timeout_s s: killed"
fi
status=$(tr -dc '0-9' < "$work/status")
if [ -z "$status" ]; then
    tail -n 20 "$work/console" >&2
    fail "the PC ended (QEMU's exit status $qemu_status) without the script's exit status"
fi
echo "guest-run.sh: $(basename "$script") ended with exit status $status; the PC ran $((SECONDS - start)) s" >&2
exit "$status"
