#!/usr/bin/env bash
# The Windows build, proven under Wine: cross-builds the programs and the tests with MinGW-w64
# against a static Qt (built once per machine by build-qt.sh), runs the test suite through Wine,
# then runs the real vqn-updater.exe under Xvfb + Wine against the virtual device registered as
# the driver's in-process COM server, once more with nothing registered (driver missing), and once
# with it registered for the other bitness only (the programs must name their sibling).
# Between the two, the update benchmark prints how close a whole update comes to its floor.
# Screenshots of the window (Ready, Completed) go to <build>/screens/. Run as root.
#
# x86_64 (the default): the 64-bit build under Debian's wine64.
# i686: the 32-bit build, the programs users start. This machine's kernel runs no 32-bit code, so
# it is built here and run in an emulated PC with Debian's own 32-bit Wine (build-guest.sh makes
# it, guest-run.sh runs it, guest-stage.sh is its part): the suite on the Windows platform, the
# update benchmark and the end-to-end runs with their screenshots. It also needs a few 64-bit
# pieces, from the 64-bit build folder (VQN_WIN64_BUILD, default build-win; built here if need
# be): the build's damaged-data writer, and the benchmark, which runs for both bitnesses, the
# 64-bit one here, one line each. The build folder must lie in the work tree, which the emulated
# PC shares; VQN_GUEST_TIMEOUT bounds its boot (seconds, default 7200).
# With VQN_RELEASE_ZIP=<release zip> it then runs that release's own programs (release-e2e.sh).
# --core (i686, what CI runs): of the suite only the engine's and the device link's tests, and no
# benchmark and no end-to-end run of the build's own programs (the release's stand for them); the
# build makes only what those need.
# Usage: scripts/windows/run-tests.sh [--arch x86_64|i686 [--core]] [build-dir]
#        (build folder: build-win, or build-win32-tests for i686)
set -euo pipefail
arch=x86_64
core=
if [ "${1:-}" = --arch ]; then
    arch=${2:?--arch needs x86_64 or i686}
    shift 2
fi
if [ "${1:-}" = --core ]; then
    core=1
    shift
    [ "$arch" = i686 ] || { echo "run-tests.sh: --core is for --arch i686" >&2; exit 2; }
fi
case $arch in
    x86_64) default_build=build-win toolchain=toolchain-mingw64.cmake debarch=x86-64 ;;
    i686) default_build=build-win32-tests toolchain=toolchain-mingw32.cmake debarch=i686 ;;
    *) echo "run-tests.sh: no such architecture: $arch (x86_64 or i686)" >&2; exit 2 ;;
esac
release_zip=${VQN_RELEASE_ZIP:+$(realpath -- "$VQN_RELEASE_ZIP")}
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath -m "${1:-$default_build}")

packages=(g++-mingw-w64-$debarch-posix gcc-mingw-w64-$debarch-posix libz-mingw-w64-dev wine64 fonts-wine
          xvfb xauth xdotool x11-apps imagemagick cmake ninja-build dpkg-dev unzip)
[ "$arch" = x86_64 ] || packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix)
source "$(dirname "${BASH_SOURCE[0]}")/../lib/apt.sh"
install_missing "${packages[@]}"

if [ "$arch" = i686 ]; then
    case $build in "$root"/*) ;; *) echo "run-tests.sh: $build is not in the work tree $root, which the emulated PC shares" >&2; exit 2 ;; esac
    # The emulated PC, made once per machine; in the background, beside the builds.
    guest_log=$build/guest-build.log
    mkdir -p "$build"
    bash scripts/windows/build-guest.sh > "$guest_log" 2>&1 &
    guest_build=$!
fi
source scripts/windows/wine-paths.sh

# configure ARCH DIR [cmake arguments...]: the programs, the tests and the benchmarks for ARCH.
configure() {
    local arch=$1 dir=$2 qt benchmark toolchain=toolchain-mingw64.cmake start=$SECONDS
    shift 2
    [ "$arch" = x86_64 ] || toolchain=toolchain-mingw32.cmake
    qt=$(bash scripts/windows/build-qt.sh "$(nproc)" "$arch" | tail -n 1)
    echo "Static Qt for Windows ($arch): $qt ($((SECONDS - start)) s)"
    benchmark=$(bash scripts/windows/build-benchmark.sh "$arch" | tail -n 1)
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
        -DVQN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=ON \
        -DVQN_BUILD_BENCHMARKS=ON -Dbenchmark_DIR="$benchmark" "$@" >/dev/null
}

start=$SECONDS
if [ "$arch" = x86_64 ]; then
    configure x86_64 "$build"
else
    # The tests run in the emulated PC; the build's one step that runs a program of ours takes
    # the 64-bit build's.
    win64=$(realpath -m "${VQN_WIN64_BUILD:-build-win}")
    configure x86_64 "$win64"
    win64_targets=(vqn-virtualdevice udftool) # the release's x64\ programs run against these
    [ -n "$core" ] || win64_targets+=(bench_engineupdate vqn-update vqn_damagedbundles)
    cmake --build "$win64" -j"$(nproc)" --target "${win64_targets[@]}"
    # Programs run about four times slower in the emulated PC: the tests' limits grow by that.
    configure i686 "$build" -DVQN_GUEST=ON -DVQN_TEST_SLOWDOWN=4 -DVQN_DAMAGED_BUNDLES_WRITER="$win64/tests/app/vqn_damagedbundles.exe"
fi
export VQN_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix WINEDEBUG=-all
"$root/scripts/windows/wine-run.sh" cmd /c exit 0 # creates the prefix on the first run
"$wineserver" -w # the server of that program lingers a few seconds
if [ -n "$core" ]; then
    cmake --build "$build" -j"$(nproc)" --target tests/engine/all tests/devicelink/all virtualdevice/all tools/all
else
    cmake --build "$build" -j"$(nproc)"
    ls -l "$build/app/vqn-updater.exe"
fi
ls -l "$build/virtualdevice/vqn-virtualdevice.dll"
echo "build ($arch): $((SECONDS - start)) s"
"$wineserver" -w # the build's own runs through Wine
"$wineserver" -p 600 # one server for the whole run instead of one per program

# Each architecture on a display of its own: both runs may share a machine.
default_display=87
[ "$arch" = x86_64 ] || default_display=86
display=:${VQN_WINE_DISPLAY:-$default_display}
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2>/dev/null || true
    "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display

# bench BITNESS BUILD-FOLDER: runs that build's benchmark, keeps what it printed.
bench() {
    "$root/scripts/windows/wine-run.sh" "$2/bench/engine/bench_engineupdate.exe" | tee "$build/bench-engineupdate-$1.txt"
}
counters() { grep -o 'ratio=[^ ]*\|measured_s=[^ ]*\|floor_s=[^ ]*' "$build/bench-engineupdate-$1.txt" | tr '\n' ' '; }

if [ "$arch" = i686 ]; then
    steps=(suite bench e2e)
    # The random fault sweep's time-outs are four times longer there: fewer plans, as under Wine.
    export VQN_FAULT_SEEDS=${VQN_FAULT_SEEDS:-60}
    if [ -n "$core" ]; then
        steps=(suite)
        export VQN_CTEST_ARGS="-L engine|devicelink ${VQN_CTEST_ARGS:-}"
    else
        echo "=== A whole update at the program's real times, 64-bit, here (the 32-bit one runs in the emulated PC)"
        bench 64-bit "$win64"
    fi
    wait "$guest_build" || { tail -n 40 "$guest_log" >&2; echo "run-tests.sh: the emulated PC was not made" >&2; exit 1; }
    tail -n 3 "$guest_log"
    # On a busy machine the PC's timer interrupts come late, as in any virtual machine: the PC
    # must not depend on them at boot. A PC without an 8254 timer has none at all.
    echo "=== The emulated PC boots without a timer interrupt: no 8254 timer"
    printf '#!/bin/sh\necho "the PC without an 8254 timer ran its script"\n' > "$build/guest-boot.sh"
    VQN_GUEST_MACHINE=pc,pit=off,hpet=off bash scripts/windows/guest-run.sh "$root" "$build/guest-boot.sh" 600
    echo "=== The 32-bit build in the emulated PC: ${steps[*]}"
    # Fails when the update does not complete; the ratios are for people to read (a timed
    # assertion would fail on a loaded machine, not on slow code).
    # The PC's script starts from a clean environment: what the suite reads goes with it.
    {
        echo '#!/bin/bash'
        for v in VQN_CTEST_ARGS VQN_FAULT_SEEDS VQN_TEST_LOG VQN_TIMEOUT_SCALE; do
            [ -z "${!v:-}" ] || printf 'export %s=%q\n' "$v" "${!v}"
        done
        printf 'exec bash %q %q %s\n' "$root/scripts/windows/guest-stage.sh" "$build" "${steps[*]}"
    } > "$build/guest-stage.sh"
    rm -rf "$build/screens" "$build/screens-release"
    bash scripts/windows/guest-run.sh "$root" "$build/guest-stage.sh" "${VQN_GUEST_TIMEOUT:-7200}"
    [ -n "$core" ] || echo "64-bit: $(counters 64-bit) 32-bit: $(counters 32-bit)"
    if [ -n "$release_zip" ]; then
        echo "=== The release's own programs: x64\\ here, the top-level ones in the emulated PC"
        bash "$root/scripts/windows/release-e2e.sh" "$release_zip" "$build" "$win64"
    fi
    # The emulated PC keeps X's dumps of the windows: PNGs of them here.
    for picture in "$build"/screens*/*.xwd; do
        [ -f "$picture" ] || continue
        convert "$picture" "${picture%.xwd}.png"
        rm "$picture"
        echo "screenshot: ${picture%.xwd}.png"
    done
    exit 0
fi

echo "=== Test suite under Wine ($arch)"
suite_start=$SECONDS
# With the engine's run at the program's real times (the realtime label) on Windows' own timers.
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${VQN_CTEST_ARGS:-}
echo "test suite ($arch): $((SECONDS - suite_start)) s"

echo "=== A whole update at the program's real times under Wine, beside the protocol's floor"
# Fails when the update does not complete; the ratio is for people to read (a timed assertion
# would fail on a loaded machine, not on slow code).
bench 64-bit "$build"
counters 64-bit
echo

echo "=== vqn-updater.exe under Wine ($arch)"
bash "$root/scripts/windows/updater-e2e.sh" "$build" "$arch"

