#!/usr/bin/env bash
# Builds the updater and runs it against the virtual device (the Linux build's stand-in for the
# vendor driver; VQN_VIRTUAL_DEVICE may name its settings file, see the README).
#   With a display: opens the updater window. Extra arguments go to the program ("-r").
#   Without one: the update runs by itself and its debug log shows on the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vqn-updater -j"$(nproc)"

if [ -n "${DISPLAY:-}" ]; then
    exec "$build/app/vqn-updater" "$@"
fi

# ---- No display -------------------------------------------------------------------------
# Interim path until the command-line updater takes it over: the window itself runs on Qt's
# offscreen platform with "-r". Nobody can press its buttons there, so this watches the
# program's debug log: the version reply after the restart ("task3" search) means Completed;
# a long silence means it stopped at a message box (a failure or "already installed").
idle_limit_s=20
fifo=$(mktemp -u)
mkfifo "$fifo"
QT_QPA_PLATFORM=offscreen "$build/app/vqn-updater" -r >"$fifo" 2>&1 &
pid=$!
exec 3<"$fifo"
rm -f "$fifo"

restarted=0
version_lines=0
outcome=stopped
while IFS= read -r -t "$idle_limit_s" line <&3; do
    printf '%s\n' "$line"
    case "$line" in
    *"<--- notify -- eProcess_PortSearch task3"*) restarted=1 ;;
    *"<--- notify -- eCmd_VersionNumber"*)
        if [ "$restarted" = 1 ]; then
            version_lines=$((version_lines + 1))
            # The engine's line, then the window's: the window now shows "Completed!".
            if [ "$version_lines" -ge 2 ]; then
                outcome=completed
                break
            fi
        fi
        ;;
    esac
done
exec 3<&-
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

if [ "$outcome" = completed ]; then
    echo "== vqn-updater: Completed! (the device reports its new versions)"
    exit 0
fi
echo "== vqn-updater: no progress for ${idle_limit_s} s; it waits at a message box (see the log above)"
exit 1
