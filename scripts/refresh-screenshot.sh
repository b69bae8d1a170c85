#!/usr/bin/env bash
# Refreshes the README's picture of the window, docs/images/updater-window.png: an update under
# way, as the screenshot test (tests/app/tst_updaterscreens.cpp) draws it in the 64-bit Windows
# build under Wine, at 100 % (96 dpi), on Windows' own platform plugin with Tahoma: what a Windows
# user sees. Builds only that test, in build-win (the folder scripts/windows/run-tests.sh uses,
# kept as it is configured) or the folder given, against the static Qt that build-qt.sh makes
# (from the cache or a pinned seed; from source about 35 minutes). Run as root, then look at the
# picture before you commit it.
# Usage: scripts/refresh-screenshot.sh [build-dir]   (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${1:-build-win}")
picture=docs/images/updater-window.png
state=3-updating # the states the test saves: 1-checking 2-ready 3-updating 5-completed 6-failed

source scripts/lib/apt.sh
install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    libz-mingw-w64-dev wine64 fonts-wine xvfb xauth imagemagick cmake ninja-build
source scripts/windows/wine-paths.sh

if [ ! -f "$build/CMakeCache.txt" ]; then
    qt=$(bash scripts/windows/build-qt.sh "$(nproc)" x86_64 | tail -n 1)
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
        -DVQN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=ON \
        -DVQN_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target tst_updaterscreens

# The test saves into <build>/screenshots/dpiN/; an old picture must not pass for a new one.
shots=$build/screenshots/dpi96
rm -rf "$shots"
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
trap '"$wineserver" -k 2>/dev/null || true' EXIT
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    ctest --test-dir "$build" --output-on-failure -R '^tst_updaterscreens$'
[ -f "$shots/$state.png" ] ||
    { echo "refresh-screenshot.sh: the test saved no $shots/$state.png" >&2; exit 1; }
cp "$shots/$state.png" "$picture"
echo "$picture: $state from $shots ($(identify -format '%wx%h' "$picture")); look at it, then commit it"
