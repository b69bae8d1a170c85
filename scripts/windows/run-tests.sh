#!/usr/bin/env bash
# The Windows build, proven under Wine: cross-builds the programs and the tests with MinGW-w64
# against a static Qt (built once per machine by build-qt.sh), runs the test suite through Wine,
# then runs the real vqn-updater.exe under Xvfb + Wine against the virtual device registered as
# the driver's in-process COM server, once more with nothing registered (driver missing), and once
# with it registered for 32-bit programs only (the programs must name the 32-bit ones).
# Between the two, the update benchmark prints how close a whole update comes to its floor.
# Screenshots of the window (Ready, Completed) go to <build>/screens/. Run as root.
# Usage: scripts/windows/run-tests.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-build-win}")

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 fonts-wine xvfb
          xauth xdotool x11-apps imagemagick cmake ninja-build dpkg-dev)
source "$(dirname "${BASH_SOURCE[0]}")/../lib/apt.sh"
install_missing "${packages[@]}"

start=$SECONDS
qt=$(bash scripts/windows/build-qt.sh "$(nproc)" | tail -n 1)
echo "Static Qt for Windows: $qt ($((SECONDS - start)) s)"
benchmark=$(bash scripts/windows/build-benchmark.sh | tail -n 1)

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DVQN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=ON \
    -DVQN_BUILD_BENCHMARKS=ON -Dbenchmark_DIR="$benchmark" >/dev/null
cmake --build "$build" -j"$(nproc)"
ls -l "$build/app/vqn-updater.exe" "$build/virtualdevice/vqn-virtualdevice.dll"

export VQN_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
"$root/scripts/windows/wine-run.sh" cmd /c exit 0 # creates the prefix on the first run
"$wineserver" -w # the server of that program lingers a few seconds
"$wineserver" -p 600 # one server for the whole run instead of one per program

display=:${VQN_WINE_DISPLAY:-87}
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display

echo "=== Test suite under Wine"
# With the engine's run at the program's real times (the realtime label) on Windows' own timers.
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${VQN_CTEST_ARGS:-}

echo "=== A whole update at the program's real times under Wine, beside the protocol's floor"
# Fails when the update does not complete; the ratio is for people to read (a timed assertion
# would fail on a loaded machine, not on slow code).
"$root/scripts/windows/wine-run.sh" "$build/bench/engine/bench_engineupdate.exe" | tee "$build/bench-engineupdate.txt"
grep -o 'measured_s=[^ ]*\|floor_s=[^ ]*\|ratio=[^ ]*' "$build/bench-engineupdate.txt" | tr '\n' ' '
echo

echo "=== vqn-updater.exe under Wine"
bash "$root/scripts/windows/updater-e2e.sh" "$build"
