#!/usr/bin/env bash
# Cross-builds a static Qt 5 for Windows from Debian's own qtbase source package, with MinGW-w64's
# posix-thread compilers, with our fixes from qt-patches/:
#   x86_64  Core, Gui, Widgets, Test, the platform and style plugins: the 64-bit programs and the
#           tests that run under Wine (about 35 min on 2 otherwise idle cores);
#   i686    what the 32-bit programs link (Core, Gui, Widgets, the windows platform plugin and the
#           windowsvista style), with Test and the offscreen platform for the 32-bit tests (the
#           emulated PC runs them on the windows platform).
# The result is cached outside the work tree, keyed by the source version, the configure flags and
# the fixes (and, for i686, the architecture), so only the first run on a machine pays for it.
# Debian's qtbase5-dev version is part of the key, so a new Debian point release makes a new entry.
# A prebuilt copy of the same entry seeds the cache without a build when its SHA-256 is the one
# pinned for that key in qt-seed.sha256: it is looked for as qt-<upstream>-<key>.tar.xz (64-bit) or
# qt-<upstream>-i686-<key>.tar.xz in VQN_QT_SEED_DIR (default: ../shared/static-qt beside the work
# tree). Anywhere else it builds from source. VQN_QT_PACK=<folder> writes such a copy of the finished
# entry there and prints the line to pin.
# Prints the install prefix on its last line, and on standard error where the Qt came from (the
# cache, a seed, or a build from source). Run as root. The build tree stays beside it (build/): the
# release's notices read from its Makefiles which sources went into each library member.
# With VQN_QT_FETCH_ONLY=1 it only installs its packages and fetches the source, then ends: CI
# does that first, so that the builds it runs in the background never wait for apt.
# Usage: scripts/windows/build-qt.sh [jobs] [x86_64|i686]
set -euo pipefail
jobs=${1:-2}
arch=${2:-x86_64}
cache_root=${VQN_QT_CACHE:-/var/cache/vqn}
case $arch in
    x86_64) debarch=x86-64 ;;
    i686) debarch=i686 ;;
    *) echo "build-qt.sh: no such architecture: $arch (x86_64 or i686)" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seed_dir=$(realpath -m "${VQN_QT_SEED_DIR:-$here/../../../shared/static-qt}")

need=(g++-mingw-w64-$debarch-posix gcc-mingw-w64-$debarch-posix binutils-mingw-w64-$debarch
      libz-mingw-w64-dev dpkg-dev qtbase5-dev build-essential perl python3 patch)
source "$here/../lib/apt.sh"
source "$here/../lib/seed.sh"
install_missing "${need[@]}"

# The source matches the Qt the Linux build uses.
version=$(dpkg-query -W -f='${source:Version}' qtbase5-dev)
upstream=${version%%+*}
flags=(-xplatform win32-g++ -static -static-runtime -release -opensource -confirm-license
       -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-vulkan -no-sql-sqlite
       -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-ibase -no-sql-oci -no-sql-db2
       -no-sql-tds -no-feature-tabletevent -no-feature-sql -no-feature-xml -no-feature-network
       -no-feature-concurrent -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -no-fontconfig)
if [ "$arch" = i686 ]; then
    # No print support, no Direct2D platform and no image format plugins (the icon is a PNG, which
    # Gui reads itself): a shorter build, which CI pays for on a cold machine.
    flags=("${flags[@]/#-qt-libjpeg/-no-libjpeg}" -no-feature-printer
           -no-feature-direct2d -no-feature-gif -no-feature-ico)
fi
# Our own fixes to Qt, applied to a copy of the source; they are part of the cache key.
patches=("$here"/qt-patches/*.patch)
if [ "$arch" = x86_64 ]; then
    # The key the 64-bit Qt has always had: an existing cache stays valid.
    key=$( (printf '%s\n' "$version" "${flags[@]}"; cat "${patches[@]}") | sha256sum | cut -c1-12)
    dir=$cache_root/qt-$upstream-$key
else
    key=$( (printf '%s\n' "$arch" "$version" "${flags[@]}"; cat "${patches[@]}") | sha256sum | cut -c1-12)
    dir=$cache_root/qt-$upstream-$arch-$key
fi
prefix=$dir/install
seed_name=$(basename "$dir").tar.xz
mkdir -p "$cache_root"

# Writes a seed copy of the finished entry into VQN_QT_PACK, when asked: what the programs link and
# what the notices read, without the objects.
pack() {
    [ -n "${VQN_QT_PACK:-}" ] || return 0
    local members
    mapfile -t members < <(cd "$dir" && { printf '%s\n' install bin done configure.log &&
        find build -type f \( -name Makefile -o -name Makefile.Release -o -name 'qt*-config.h' \
            -o -name 'qt*-config_p.h' \); } | LC_ALL=C sort)
    seed_pack "$VQN_QT_PACK" "$seed_name" "$key" "$dir" "${members[@]}"
}
# from_cache: the entry is done; says so and ends with the prefix.
from_cache() {
    echo "static Qt $arch: from the cache, $dir" >&2
    pack
    echo "$prefix"
    exit 0
}
[ -f "$dir/done" ] && from_cache
# The source is fetched under a lock of its own, so that fetching it never waits for a build.
exec 8> "$cache_root/qtbase-src.lock"
flock 8

enable_deb_src qtbase-opensource-src

src=$cache_root/qtbase-src-$version
if [ ! -d "$src/qtbase" ]; then
    rm -rf "$src" && mkdir -p "$src"
    (cd "$src" && apt-get source -qq "qtbase-opensource-src=$version" >/dev/null)
    mv "$src"/qtbase-opensource-src-*/ "$src/qtbase"
fi
flock -u 8
[ "${VQN_QT_FETCH_ONLY:-0}" = 1 ] && exit 0

# One build of a Qt at a time: a second run (a CI run after a failed one left its background
# build going) waits for the first and then finds it done.
exec 9> "$dir.lock"
flock 9
[ -f "$dir/done" ] && from_cache
if seed_take "$here/qt-seed.sha256" "$key" "$seed_dir/$seed_name" "$dir"; then
    touch "$dir/done"
    echo "static Qt $arch: from the seed $seed_dir/$seed_name" >&2
    echo "$prefix"
    exit 0
fi
build_start=$SECONDS
mkdir -p "$dir"

# qmake's win32-g++ mkspec calls $CROSS_COMPILE{gcc,g++,...}: point it at the posix variants, whose
# libstdc++ has std::mutex and std::thread, the same runtime the program links.
bin=$dir/bin
mkdir -p "$bin"
for t in gcc g++; do ln -sf "/usr/bin/$triple-$t-posix" "$bin/$triple-$t"; done
for t in ar ranlib windres strip objcopy nm ld dlltool; do
    ln -sf "/usr/bin/$triple-$t" "$bin/$triple-$t"
done
export PATH=$bin:$PATH

patched=$dir/qtbase
rm -rf "$patched" && cp -a "$src/qtbase" "$patched"
for p in "${patches[@]}"; do
    patch -d "$patched" -p1 --forward --quiet < "$p"
done

build=$dir/build
rm -rf "$build" && mkdir -p "$build"
cd "$build"
MAKEFLAGS= "$patched/configure" -prefix "$prefix" -device-option CROSS_COMPILE=$triple- \
    "${flags[@]}" > "$dir/configure.log" 2>&1 || { tail -40 "$dir/configure.log" >&2; exit 1; }
# The network, SQL, XML and D-Bus modules are configured out, so the whole tree is what we need.
MAKEFLAGS= make -j"$jobs" > "$dir/build.log" 2>&1 || { tail -60 "$dir/build.log" >&2; exit 1; }
MAKEFLAGS= make install > "$dir/install.log" 2>&1 || { tail -40 "$dir/install.log" >&2; exit 1; }
rm -rf "$patched"
touch "$dir/done"
echo "static Qt $arch: built from source in $((SECONDS - build_start)) s" >&2
pack
echo "$prefix"
