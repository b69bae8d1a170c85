#!/usr/bin/env bash
# Cross-builds Google Benchmark for Windows (64-bit, or 32-bit with i686) from Debian's own source
# package, at the version the Linux build uses, with MinGW-w64's posix-thread compilers, so that
# the update benchmark also runs under Wine. Cached outside the work tree like the static Qt (a
# minute on 2 cores, once per machine and architecture). Prints the folder of
# benchmarkConfig.cmake on its last line. Run as root (after build-qt.sh, which enables the
# source packages).
# Usage: scripts/windows/build-benchmark.sh [x86_64|i686]
set -euo pipefail
arch=${1:-x86_64}
cache_root=${VQN_QT_CACHE:-/var/cache/vqn}
case $arch in
    x86_64) debarch=x86-64 ;;
    i686) debarch=i686 ;;
    *) echo "build-benchmark.sh: no such architecture: $arch (x86_64 or i686)" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32

need=(g++-mingw-w64-$debarch-posix gcc-mingw-w64-$debarch-posix libbenchmark-dev cmake ninja-build dpkg-dev)
source "$(dirname "${BASH_SOURCE[0]}")/../lib/apt.sh"
install_missing "${need[@]}"

version=$(dpkg-query -W -f='${source:Version}' libbenchmark-dev)
# The 64-bit build keeps the folder it has always had.
dir=$cache_root/benchmark-$version
[ "$arch" = x86_64 ] || dir=$dir-$arch
prefix=$dir/install
config=$prefix/lib/cmake/benchmark
from_cache() {
    echo "$config"
    exit 0
}
[ -f "$dir/done" ] && from_cache
# One build of an entry at a time: a second run (CI starts its two Windows stages together) waits
# for the first and then finds the entry done, instead of removing it under the first.
mkdir -p "$cache_root"
exec 9> "$dir.lock"
flock 9
[ -f "$dir/done" ] && from_cache
rm -rf "$dir" && mkdir -p "$dir/src"
(cd "$dir/src" && apt-get source -qq "benchmark=$version" >/dev/null 2>&1)
src=$(find "$dir/src" -mindepth 1 -maxdepth 1 -type d -name 'benchmark-*' | head -n 1)
[ -n "$src" ] || { echo "no source of benchmark $version" >&2; exit 1; }

# Library only, static: no tests, no documentation. Its feature checks cannot run what they
# compile here; a regex check that compiles is taken as working. Debian's patch reads the
# version from GIT_VERSION, as the package's own build passes it.
cmake -S "$src" -B "$dir/build" -G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$arch" \
    -DCMAKE_C_COMPILER="$triple-gcc-posix" -DCMAKE_CXX_COMPILER="$triple-g++-posix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
    -DGIT_VERSION="${version%%-*}" \
    > "$dir/configure.log" 2>&1 || { tail -40 "$dir/configure.log" >&2; exit 1; }
cmake --build "$dir/build" -j"$(nproc)" > "$dir/build.log" 2>&1 || { tail -40 "$dir/build.log" >&2; exit 1; }
cmake --install "$dir/build" > "$dir/install.log" 2>&1 || { tail -40 "$dir/install.log" >&2; exit 1; }
touch "$dir/done"
echo "$config"
