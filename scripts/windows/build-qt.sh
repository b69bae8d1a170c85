#!/usr/bin/env bash
# Cross-builds a static Qt 5 (Core, Gui, Widgets, Test, the windows platform plugin and the
# windowsvista style) for 64-bit Windows from Debian's own qtbase source package, with MinGW-w64's
# posix-thread compilers, with our fixes from qt-patches/. The result is cached outside the work
# tree, keyed by the source version, the configure flags and the fixes, so only the first run on a
# machine pays for it (about 15 min on 2 cores).
# Prints the install prefix on its last line. Run as root.
# Usage: scripts/windows/build-qt.sh [jobs]
set -euo pipefail
jobs=${1:-2}
cache_root=${VQN_QT_CACHE:-/var/cache/vqn}

need=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      libz-mingw-w64-dev dpkg-dev qtbase5-dev build-essential perl python3 patch)
source "$(dirname "${BASH_SOURCE[0]}")/../lib/apt.sh"
install_missing "${need[@]}"

# The source matches the Qt the Linux build uses.
version=$(dpkg-query -W -f='${source:Version}' qtbase5-dev)
upstream=${version%%+*}
flags=(-xplatform win32-g++ -static -static-runtime -release -opensource -confirm-license
       -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-vulkan -no-sql-sqlite
       -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-ibase -no-sql-oci -no-sql-db2
       -no-sql-tds -no-feature-tabletevent -no-feature-sql -no-feature-xml -no-feature-network
       -no-feature-concurrent -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz -no-fontconfig)
# Our own fixes to Qt, applied to a copy of the source; they are part of the cache key.
patches=("$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"/qt-patches/*.patch)
key=$( (printf '%s\n' "$version" "${flags[@]}"; cat "${patches[@]}") | sha256sum | cut -c1-12)
dir=$cache_root/qt-$upstream-$key
prefix=$dir/install
if [ -f "$dir/done" ]; then
    echo "$prefix"
    exit 0
fi
mkdir -p "$dir"

# Source packages: a deb-src twin of every enabled deb source, same URIs, so no mirror is named here.
srclist=/etc/apt/sources.list.d/vqn-deb-src.sources
if ! apt-cache showsrc qtbase-opensource-src 2>/dev/null | grep '^Package:' > /dev/null; then
    : > "$srclist.tmp"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && [ "$f" != "$srclist" ] || continue
        sed -n 's/^Types:.*\bdeb\b.*$/Types: deb-src/;p' "$f" >> "$srclist.tmp"
        echo >> "$srclist.tmp"
    done
    mv "$srclist.tmp" "$srclist"
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
            > /etc/apt/sources.list.d/vqn-deb-src.list || true
    fi
    apt-get update -qq
fi

src=$cache_root/qtbase-src-$version
if [ ! -d "$src/qtbase" ]; then
    rm -rf "$src" && mkdir -p "$src"
    (cd "$src" && apt-get source -qq "qtbase-opensource-src=$version" >/dev/null)
    mv "$src"/qtbase-opensource-src-*/ "$src/qtbase"
fi

# qmake's win32-g++ mkspec calls $CROSS_COMPILE{gcc,g++,...}: point it at the posix variants, whose
# libstdc++ has std::mutex and std::thread, the same runtime the program links.
bin=$dir/bin
mkdir -p "$bin"
for t in gcc g++; do ln -sf "/usr/bin/x86_64-w64-mingw32-$t-posix" "$bin/x86_64-w64-mingw32-$t"; done
for t in ar ranlib windres strip objcopy nm ld dlltool; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$t" "$bin/x86_64-w64-mingw32-$t"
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
MAKEFLAGS= "$patched/configure" -prefix "$prefix" -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
    "${flags[@]}" > "$dir/configure.log" 2>&1 || { tail -40 "$dir/configure.log" >&2; exit 1; }
# The network, SQL, XML and D-Bus modules are configured out, so the whole tree is what we need.
MAKEFLAGS= make -j"$jobs" > "$dir/build.log" 2>&1 || { tail -60 "$dir/build.log" >&2; exit 1; }
MAKEFLAGS= make install > "$dir/install.log" 2>&1 || { tail -40 "$dir/install.log" >&2; exit 1; }
rm -rf "$patched"
touch "$dir/done"
echo "$prefix"
