#!/usr/bin/env bash
# Builds the updater and runs it against the virtual device (the Linux build's stand-in for the
# vendor driver; VQN_VIRTUAL_DEVICE may name its settings file, see docs/testing.md).
#   With a display: opens the updater window. Extra arguments go to the program ("-r").
#   Without one: runs the command-line updater vqn-update, which checks, updates and restarts
#   the device by itself; extra arguments go to it (--check, --verbose, --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ -n "${DISPLAY:-}" ]; then
    cmake --build "$build" --target vqn-updater -j"$(nproc)"
    exec "$build/app/vqn-updater" "$@"
fi

cmake --build "$build" --target vqn-update -j"$(nproc)"
# vqn-update always starts by itself: the window's "-r" means nothing to it.
args=()
for arg in "$@"; do
    case "$arg" in
    -r | -R) ;;
    *) args+=("$arg") ;;
    esac
done
exec "$build/app/vqn-update" "${args[@]}"
