#!/usr/bin/env bash
# The 32-bit build's runs, in the emulated PC (started there by run-tests.sh and release-e2e.sh
# through guest-run.sh): in the image's ready Wine prefix, as the build folder's prefix, with one
# Wine server for the whole stage and an X display of its own. STEPs, in the order given:
#   suite          the test suite (ctest, VQN_CTEST_ARGS added), windows painted on Xvfb;
#   bench          the update benchmark, kept in BUILD/bench-engineupdate-32-bit.txt;
#   e2e            vqn-updater.exe and vqn-update.exe end to end (updater-e2e.sh);
#   release=TOP    the release's top-level programs in the unpacked folder TOP (release-e2e.sh).
# Each step's time is printed after it; the first failing step ends the stage.
# Usage: guest-stage.sh BUILD STEP...
set -euo pipefail
[ -n "${VQN_GUEST:-}" ] ||
    { echo "guest-stage.sh runs in the emulated PC: see scripts/windows/guest-run.sh" >&2; exit 2; }
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(realpath -e -- "$1")
shift
# The tests and the build's Wine command name the prefix by the build folder.
mkdir -p "$build/wineprefix"
mount --bind "$WINEPREFIX" "$build/wineprefix"
export VQN_WINEPREFIX=$build/wineprefix WINEPREFIX=$build/wineprefix
source "$here/wine-paths.sh"
"$wineserver" -p # one server for the whole stage instead of one per program
# The prefix's fonts and Wine's own processes, once, before tests start side by side.
"$here/wine-run.sh" cmd /c exit 0
Xvfb :86 -screen 0 1024x768x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
cleanup() {
    kill "$xvfb" 2> /dev/null || true
    "$wineserver" -k 2> /dev/null || true
    "$wineserver" -w 2> /dev/null || true
    umount "$build/wineprefix"
}
trap cleanup EXIT
export DISPLAY=:86
# Programs run several times slower here than on the build machine: the end-to-end runs' waits
# are longer by the factor the build's tests take (they wait for events; a limit only bounds a hang).
slowdown=$(sed -n 's/^VQN_TEST_SLOWDOWN:[A-Z]*=//p' "$build/CMakeCache.txt")
export VQN_TIMEOUT_SCALE=${VQN_TIMEOUT_SCALE:-${slowdown:-4}}
uptime_s() { cut -d' ' -f1 /proc/uptime; }
took() { awk -v a="$1" '{ printf "%d", $1 - a }' /proc/uptime; }

for step in "$@"; do
    start=$(uptime_s)
    case $step in
        suite)
            echo "=== Test suite (i686) in the emulated PC"
            # shellcheck disable=SC2086
            ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${VQN_CTEST_ARGS:-} ;;
        bench)
            echo "=== A whole update at the program's real times, 32-bit, in the emulated PC"
            "$here/wine-run.sh" "$build/bench/engine/bench_engineupdate.exe" | tee "$build/bench-engineupdate-32-bit.txt" ;;
        e2e)
            echo "=== vqn-updater.exe (i686) in the emulated PC"
            bash "$here/updater-e2e.sh" "$build" i686 ;;
        release=*)
            echo "=== The release's top-level (32-bit) programs in the emulated PC"
            bash "$here/release-e2e.sh" --guest "${step#release=}" "$build" ;;
        *) echo "guest-stage.sh: no such step: $step" >&2; exit 2 ;;
    esac
    echo "=== $step in the emulated PC: $(took "$start") s"
done
