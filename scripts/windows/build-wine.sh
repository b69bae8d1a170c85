#!/usr/bin/env bash
# Builds a Wine that runs 32-bit Windows programs on this 64-bit-only machine, from Debian's own
# wine source package: Wine's WoW64 mode (--enable-archs=i386,x86_64), where 32-bit Windows code
# runs inside a 64-bit Unix process and no 32-bit Unix library is needed. The kernel here refuses
# 32-bit ELF programs, so Debian's wine32 cannot start; the 64-bit suite keeps Debian's wine64.
# What is left out: Wine's own tests, 16-bit support, the modules in wow64-disabled-modules.txt
# (nothing a MinGW Qt program or a new prefix loads: old MSVC runtimes, msi, msxml, mshtml, LDAP,
# Direct3D and its helper libraries, DirectInput/XInput, DirectMusic/DirectPlay, Media Foundation
# and DirectShow, the script engines, XAudio/XACT, and the desktop's accessory programs),
# and the sound, print, scanner, camera, capture, Kerberos, SDL, USB, udev, D-Bus, OpenCL, OSMesa
# and Vulkan back ends. Windows painting is not complete in Wine 8.0's WoW64 mode: a 32-bit window
# opens and gets its messages but stays black, so the 32-bit tests draw offscreen.
#
# The result is cached outside the work tree (as build-qt.sh does), keyed by the source version, our
# patches (wine-patches/) and the configure line. A prebuilt copy of the same entry seeds the cache
# without a build when its SHA-256 is the one pinned for that key in wine-seed.sha256: the copy is
# looked for as wine-<version>-<key>.tar.xz in VQN_WINE_SEED_DIR (default: ../shared/wow64-wine
# beside the work tree). Anywhere else it builds from source: about 90 minutes on 2 cores.
# VQN_WINE_PACK=<folder> writes such a copy of the built entry there and prints its SHA-256.
# With VQN_WINE_FETCH_ONLY=1 it only installs its packages and fetches the source.
# Prints the install prefix on its last line; the loader is <prefix>/bin/wine. Run as root.
# Usage: scripts/windows/build-wine.sh [jobs]
set -euo pipefail
jobs=${1:-2}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache_root=${VQN_QT_CACHE:-/var/cache/vqn}
seed_dir=${VQN_WINE_SEED_DIR:-$root/../shared/wow64-wine}

# Beyond Debian's wine build dependencies for these back ends: what regenerates the files Debian's
# repack of the source removed (NLS tables, protocol headers, icons, fonts, configure).
need=(dpkg-dev build-essential autoconf autotools-dev flex bison gettext pkg-config
      gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
      libz-mingw-w64-dev icoutils librsvg2-bin unicode-data khronos-api libxml-libxml-perl
      fontforge-nox libgettextpo-dev libx11-dev libxext-dev libxrender-dev libxi-dev libxrandr-dev
      libxcursor-dev libxinerama-dev libxxf86vm-dev libxcomposite-dev libxfixes-dev libgl-dev
      libvulkan-dev libfreetype-dev libfontconfig-dev libgnutls28-dev libunwind-dev xz-utils)
source "$root/scripts/lib/apt.sh"
source "$root/scripts/lib/seed.sh"
install_missing --no-install-recommends "${need[@]}"

enable_deb_src wine
# The source of the wine64 that apt would install, the one the 64-bit suite runs on.
version=$(apt-cache show --no-all-versions wine64 | sed -n 's/^Version: //p')
upstream=${version%%~*}
upstream=${upstream%%-*}

disabled=$(tr -s ' \n' ' ' < "$here/wow64-disabled-modules.txt")
flags=(--enable-archs=i386,x86_64 --disable-tests --disable-win16 --enable-maintainer-mode
       --with-x --with-gnutls --with-freetype --with-fontconfig
       --without-oss --without-sane --without-netapi --without-cups --without-gstreamer
       --without-pulse --without-opencl --without-gphoto --without-v4l2 --without-pcap
       --without-capi --without-krb5 --without-gssapi --without-sdl --without-usb --without-udev
       --without-dbus --without-osmesa --without-vulkan --without-alsa)
for m in $disabled; do flags+=("--disable-$m"); done
# Maintainer mode rebuilds the removed icons and fonts, and would make every warning an error.
flags+=(ZLIB_PE_LIBS=z "CFLAGS=-O2 -Wno-error" LDFLAGS=)
patches=()
for p in "$here"/wine-patches/*.patch; do [ -f "$p" ] && patches+=("$p"); done
key=$( (printf '%s\n' "$version" "${flags[@]}"; [ ${#patches[@]} -eq 0 ] || cat "${patches[@]}") |
    sha256sum | cut -c1-12)
dir=$cache_root/wine-$upstream-wow64-$key
prefix=$dir/install
seed_name=wine-$version-$key.tar.xz
mkdir -p "$cache_root"

# Writes a seed copy of the finished entry into VQN_WINE_PACK, when asked.
pack() {
    [ -n "${VQN_WINE_PACK:-}" ] || return 0
    seed_pack "$VQN_WINE_PACK" "$seed_name" "$key" "$dir" install
}

if [ -f "$dir/done" ]; then
    pack
    echo "$prefix"
    exit 0
fi

# The source is fetched under a lock of its own, so that fetching it never waits for a build.
src=$cache_root/wine-src-$version
exec 8> "$cache_root/wine-src.lock"
flock 8
if [ ! -f "$src/fetched" ]; then
    rm -rf "$src" && mkdir -p "$src"
    # dpkg-source applies Debian's patches as it unpacks.
    (cd "$src" && apt-get source -qq "wine=$version" > /dev/null 2>&1)
    mv "$src"/wine-*/ "$src/wine"
    touch "$src/fetched"
fi
flock -u 8
[ "${VQN_WINE_FETCH_ONLY:-0}" = 1 ] && exit 0

# One build of an entry at a time: a second run waits for the first and then finds it done.
exec 9> "$dir.lock"
flock 9
if [ -f "$dir/done" ]; then
    pack
    echo "$prefix"
    exit 0
fi
mkdir -p "$dir"
tree=$dir/wine
log=$dir/build.log
step() { echo "--- $* ($(date -u +%T))" >> "$log"; }

# A seed copy, used only when its checksum is the one pinned here for this key.
if seed_take "$here/wine-seed.sha256" "$key" "$seed_dir/$seed_name" "$dir"; then
    touch "$dir/done"
    echo "$prefix"
    exit 0
fi

# A build cut short (CI ends its background builds when it ends) goes on where it stopped: the
# tree stays once regenerated and configured, and make deletes what it was writing when killed.
if [ ! -f "$tree/.vqn-regenerated" ]; then
    rm -rf "$tree"
    cp -a "$src/wine" "$tree"
    cd "$tree"
    for p in "${patches[@]}"; do
        patch -p1 --forward --quiet < "$p"
    done
    # What Debian's repack removed, made again as Debian's rules make it.
    step regenerate
    {
        ./debian/scripts/generate server/trace.generated make_requests
        ./debian/scripts/generate server/request.generated make_requests
        ./tools/make_unicode
        ./tools/make_requests
        (cd dlls/dsound && ./make_fir)
        (cd dlls/opengl32 && ./make_opengl)
        (cd dlls/winevulkan && ./make_vulkan -x /usr/share/vulkan/registry/vk.xml)
        ln -sf /usr/share/misc/config.sub tools
        ln -sf /usr/share/misc/config.guess tools
        # The svg sources of icons that the repack removed with the icons.
        while read -r link target; do
            ln -sf "$target" "$link"
        done <<'LINKS'
dlls/display.drv16/oic_hand.svg ../../dlls/user32/resources/oic_hand.svg
dlls/comctl32/idi_tt_warn_sm.svg ../../dlls/user32/resources/oic_bang.svg
dlls/comctl32/idi_tt_info_sm.svg ../../dlls/user32/resources/oic_note.svg
dlls/comctl32/idi_tt_error_sm.svg ../../dlls/user32/resources/oic_hand.svg
dlls/comctl32/idi_dragarrow.svg ../../dlls/shell32/resources/move.svg
programs/regedit/bin.svg ../../dlls/shell32/resources/image.svg
programs/regedit/folder.svg ../../dlls/shell32/resources/folder.svg
programs/regedit/string.svg ../../dlls/shell32/resources/document.svg
programs/regedit/computer.svg ../../dlls/shell32/resources/mycomputer.svg
programs/regedit/folderopen.svg ../../dlls/shell32/resources/folder_open.svg
programs/taskmgr/window.svg ../../dlls/shell32/resources/window.svg
programs/taskmgr/windowsm.svg ../../dlls/shell32/resources/window.svg
dlls/comdlg32/hdisk.svg ../../dlls/shell32/resources/drive.svg
dlls/comdlg32/folder.svg ../../dlls/shell32/resources/folder.svg
dlls/comdlg32/network.svg ../../dlls/shell32/resources/network.svg
dlls/comdlg32/folder2.svg ../../dlls/shell32/resources/folder_open.svg
dlls/comdlg32/floppy.svg ../../dlls/shell32/resources/disk_drive.svg
dlls/comdlg32/cdrom.svg ../../dlls/shell32/resources/optical_drive.svg
LINKS
        # The PE modules link MinGW's zlib, as Debian's do.
        rm -rf libs/zlib
        # Debian's packaging puts the fonts under /usr; this Wine keeps them in its own prefix.
        sed -i 's|AC_SUBST(fontdir,\[/usr/share/wine/fonts\])|AC_SUBST(fontdir,[\\${datadir}/fonts])|' configure.ac
        grep -q 'AC_SUBST(fontdir,\[\\${datadir}/fonts\])' configure.ac
        autoreconf -f
    } >> "$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }
    touch "$tree/.vqn-regenerated"
fi
cd "$tree"
if [ ! -f "$tree/.vqn-configured" ]; then
    step configure
    ./configure --prefix="$prefix" --bindir="$prefix/bin" --libdir="$prefix/lib/wine" \
        --datarootdir="$prefix/share/wine" --mandir="$prefix/share/man" \
        --includedir="$prefix/include/wine" "${flags[@]}" >> "$log" 2>&1 ||
        { tail -n 40 "$log" >&2; exit 1; }
    touch "$tree/.vqn-configured"
fi
step build
# Wine's own headers first, as Debian builds them: the MinGW compilers then never see a mismatch.
{ make -C include && make -j"$jobs"; } >> "$log" 2>&1 || { tail -n 60 "$log" >&2; exit 1; }
step install
make install >> "$log" 2>&1 || { tail -n 40 "$log" >&2; exit 1; }

step trim
# Debian's packaging leaves the built fonts out of make install (its fonts-wine ships them).
mkdir -p "$prefix/share/wine/fonts"
cp fonts/*.ttf "$prefix/share/wine/fonts/"
# Wine's PE modules load zlib1.dll, which Debian's libwine provides the way its postinst does: the
# MinGW DLL of each architecture, marked as a Wine built-in so a Windows program cannot replace it.
for arch in i386 x86_64; do
    case $arch in i386) triple=i686-w64-mingw32 ;; x86_64) triple=x86_64-w64-mingw32 ;; esac
    dll=$prefix/lib/wine/$arch-windows/zlib1.dll
    cp "/usr/$triple/lib/zlib1.dll" "$dll"
    { printf 'Wine builtin DLL'; head -c 16 /dev/zero; } | dd of="$dll" bs=1 seek=64 conv=notrunc status=none
    # What runs needs no import libraries (the PE modules are built without debug sections).
    find "$prefix/lib/wine/$arch-windows" -name '*.a' -delete
done
find "$prefix/lib/wine/x86_64-unix" -name '*.so' -exec strip --strip-unneeded {} +
strip --strip-unneeded "$prefix/bin/wine" "$prefix/bin/wineserver" 2> /dev/null || true
# Nor headers or manual pages.
rm -rf "$prefix/include" "$prefix/share/man"
cd "$dir"
rm -rf "$tree"
step done
touch "$dir/done"
pack
echo "$prefix"
