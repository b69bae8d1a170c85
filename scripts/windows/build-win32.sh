#!/usr/bin/env bash
# The 32-bit Windows programs, built and checked without running them (this machine runs no
# 32-bit code): cross-builds vqn-updater.exe and vqn-update.exe with i686-w64-mingw32 against the
# 32-bit static Qt (built once per machine by build-qt.sh), which compiles the checks of the
# driver's 32-bit interface (devicelink/driverabi32.cpp), then checks the programs' format,
# imports, icon, version information and manifest (check-programs.sh). Run as root.
# Usage: scripts/windows/build-win32.sh [build-dir]   (default: build-win32)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-build-win32}")

packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 libz-mingw-w64-dev
          imagemagick cmake ninja-build)
source "$root/scripts/lib/apt.sh"
install_missing "${packages[@]}"

start=$SECONDS
qt=$(bash scripts/windows/build-qt.sh "$(nproc)" i686 | tail -n 1)
echo "Static Qt for 32-bit Windows: $qt ($((SECONDS - start)) s)"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
    -DVQN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vqn-updater vqn-update
cd "$build/app"
bash "$root/scripts/windows/check-programs.sh" i686 vqn-updater.exe vqn-update.exe
