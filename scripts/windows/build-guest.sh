#!/usr/bin/env bash
# Makes the emulated PC that runs the 32-bit Windows programs: our machines' kernels run no 32-bit
# code, so no Wine on them can, but Debian's own 32-bit Wine runs in a PC that QEMU emulates.
# Everything comes from Debian's packages through mmdebstrap, built on the host: an amd64 Debian
# with i386 beside it (wine64 and wine32:i386), Xvfb for windows that paint, and a Wine prefix
# made once by a first boot of the PC (guest/make-prefix.sh) and kept in the image.
# The prefix is a 64-bit one with the 32-bit Wine beside it, as on 64-bit Windows: both registry
# views exist, so the driver can be registered for one bitness only and the programs of the
# other must name their sibling. In a 32-bit prefix there is one view, and that check could not
# be made.
# The result is cached outside the work tree in guest-<key>/, keyed by the package list, these
# scripts and the versions of Wine and the kernel Debian offers, so only the first run on a
# machine pays for it: disk.raw (the root, ext4), vmlinuz and initrd.img.
# Prints the entry's folder on its last line. Run as root.
# Usage: scripts/windows/build-guest.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache_root=${VQN_GUEST_CACHE:-/var/cache/vqn}

source "$here/../lib/apt.sh"
install_missing --no-install-recommends mmdebstrap qemu-system-x86 qemu-utils e2fsprogs

# What the tests use, nothing more: the kernel and the tools the PC's init needs, Wine for both
# bitnesses with the fonts our tests copy into a prefix, X's render extension for Wine's text (as
# on the host), Xvfb, xdotool and xwd for the windows, and ctest for the suite.
packages=(linux-image-amd64 kmod mount procps mawk
          wine wine64 wine32:i386 fonts-wine libxrender1 libxrender1:i386
          xvfb xdotool x11-apps cmake)
# The kernel's modules the PC loads (a virtio disk with ext4, the 9p share); the rest of its
# 400 MB of modules is left out, and the initramfs holds these only.
modules=(virtio_pci virtio_blk ext4 crc32c_generic 9pnet_virtio 9p)
keep_modules=(drivers/virtio drivers/block/virtio_blk.ko fs/ext4 fs/jbd2 fs/mbcache.ko fs/9p
              fs/netfs fs/fscache net/9p lib/crc16.ko crypto/crc32c_generic.ko)
dpkg_options=(path-exclude=/usr/share/doc/* path-exclude=/usr/share/man/*
              path-exclude=/usr/share/locale/* path-exclude=/lib/modules/*/kernel/*)
for m in "${keep_modules[@]}"; do dpkg_options+=("path-include=/lib/modules/*/kernel/$m*"); done

versions=$(apt-cache policy wine64 linux-image-amd64 | grep -E '^[^ ]|Candidate')
key=$( (printf '%s\n' "$versions" "${packages[@]}" "${modules[@]}" "${dpkg_options[@]}"
        cat "${BASH_SOURCE[0]}" "$here/guest/init.sh" "$here/guest/make-prefix.sh") | sha256sum | cut -c1-12)
dir=$cache_root/guest-$key
mkdir -p "$cache_root"
from_cache() {
    echo "emulated PC: from the cache, $dir" >&2
    echo "$dir"
    exit 0
}
[ -f "$dir/done" ] && from_cache
# One build of an entry at a time: a second run waits for the first and then finds it done.
exec 9> "$dir.lock"
flock 9
[ -f "$dir/done" ] && from_cache
start=$SECONDS
rm -rf "$dir" && mkdir -p "$dir"
root=$dir/root

include=$(IFS=,; echo "${packages[*]}")
dpkgopts=()
for o in "${dpkg_options[@]}"; do dpkgopts+=(--dpkgopt="$o"); done
# The initramfs is made with the listed modules only (MODULES=list: no probing of this host).
# The PC's init and its one-time script go in /usr/local/sbin.
# Debian's own tools only (mmdebstrap's filter is a python3 script: not a python of PATH's choosing).
PATH=/usr/sbin:/usr/bin:/sbin:/bin nice -n 15 mmdebstrap --mode=root --variant=apt --architectures=amd64,i386 --include="$include" \
    "${dpkgopts[@]}" \
    --setup-hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"' \
    --setup-hook='echo MODULES=list > "$1/etc/initramfs-tools/conf.d/vqn-guest"' \
    --setup-hook="printf '%s\n' ${modules[*]} > \"\$1/usr/share/initramfs-tools/modules.d/vqn-guest\"" \
    --customize-hook="install -m 755 '$here/guest/init.sh' \"\$1/usr/local/sbin/vqn-guest-init\"" \
    --customize-hook='echo vqn-guest > "$1/etc/hostname"' \
    bookworm "$root" > "$dir/mmdebstrap.log" 2>&1 ||
    { tail -n 40 "$dir/mmdebstrap.log" >&2; echo "build-guest.sh: mmdebstrap failed" >&2; exit 1; }
echo "emulated PC: root built in $((SECONDS - start)) s, $(du -sm "$root" | cut -f1) MB" >&2

# Every module the PC loads is in the root with what it depends on; say which one is not.
kernel=$(basename "$(echo "$root"/lib/modules/*)")
for m in "${modules[@]}"; do
    chroot "$root" modprobe -S "$kernel" --show-depends "$m" > /dev/null ||
        { echo "build-guest.sh: the module $m is missing from the root" >&2; exit 1; }
done
cp "$root/boot/vmlinuz-$kernel" "$dir/vmlinuz"
cp "$root/boot/initrd.img-$kernel" "$dir/initrd.img"

# The disk image, straight from the folder (no loop mount). Room for the prefix and the tests'
# own files; unused blocks take no space. No journal: a PC that is killed is thrown away.
nice -n 15 mkfs.ext4 -q -L root -O ^has_journal -d "$root" "$dir/disk.raw" 8G
rm -rf "$root"

# The first boot makes the Wine prefix in the image itself.
first=$dir/first-boot
mkdir -p "$first"
cp "$here/guest/make-prefix.sh" "$first/"
boot_start=$SECONDS
VQN_GUEST_DISK=$dir/disk.raw bash "$here/guest-run.sh" "$first" "$first/make-prefix.sh" 1800 >&2 ||
    { echo "build-guest.sh: the first boot did not make the Wine prefix" >&2; exit 1; }
rm -rf "$first"
echo "emulated PC: prefix made by a first boot in $((SECONDS - boot_start)) s" >&2
touch "$dir/done"
echo "emulated PC: built in $((SECONDS - start)) s, $(du -sm --apparent-size "$dir/disk.raw" | cut -f1) MB image," \
    "$(du -sm "$dir/disk.raw" | cut -f1) MB used" >&2
echo "$dir"
