#!/usr/bin/env bash
# vqn-updater.exe end to end under Wine (X display and wineserver already up, WINEPREFIX set):
#  1. the virtual device DLL registered as the driver: the window reaches Ready (screenshot),
#     then with "-r" updates, restarts the device and shows Completed! (screenshot); the
#     device's trace must show every block of the update data, every sector and area checksum
#     confirmed, a clean protocol and the new versions; vqn-update.exe --check finds it too;
#  2. nothing registered under the driver's CLSID: the program must say the driver is missing;
#  3. the driver registered for the other bitness only (the registry's other view): both programs
#     must name their sibling to start, and nothing may reach the driver.
# ARCH is the build's (default x86_64): the driver is registered in the registry view of its
# bitness. The 32-bit programs run in the emulated PC (run-tests.sh --arch i686 starts this there).
# The programs are the build's, or those in VQN_E2E_PROGRAMS (a release's), the driver the build's.
# Every wait is for an event, bounded by a limit in seconds; VQN_TIMEOUT_SCALE multiplies the
# limits (the emulated PC runs programs several times slower than this machine).
# Usage: updater-e2e.sh <build-dir> [x86_64|i686]
set -euo pipefail
build=$1
arch=${2:-x86_64}
source "$(dirname "${BASH_SOURCE[0]}")/wine-paths.sh"
programs=${VQN_E2E_PROGRAMS:-$build/app}
exe=$programs/vqn-updater.exe
cli=$programs/vqn-update.exe
dll=$build/virtualdevice/vqn-virtualdevice.dll
case $arch in
    x86_64) view=64 other_view=32 ;;
    i686) view=32 other_view=64 ;;
    *) echo "updater-e2e.sh: no such architecture: $arch (x86_64 or i686)" >&2; exit 2 ;;
esac
# The window's debug lines on standard error, as the tests read them.
export WINEQT_FORCE_STDERR_LOGGING=1
key='HKCR\CLSID\{909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}'
title='VQ-N Firmware Updater'
scale=${VQN_TIMEOUT_SCALE:-1}
work=$build/e2e${VQN_E2E_PROGRAMS:+-release}
screens=$build/screens${VQN_E2E_PROGRAMS:+-release}
rm -rf "$work" && mkdir -p "$work" "$screens"
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

pid=
# A window left open by a failed step would catch the next step's keys.
close_leftover() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
}
trap close_leftover EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/trace.txt" ] && tail -n 20 "$work/trace.txt" >&2
    exit 1
}

# Waits up to $2 seconds for the window titled $1; prints its X id.
window_id() {
    local waited=0 id
    while [ "$waited" -lt $(($2 * scale)) ]; do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 1
        waited=$((waited + 1))
    done
    return 1
}

# Waits up to $2 seconds for the trace to match the extended regular expression $1.
wait_trace() {
    local waited=0
    while [ "$waited" -lt $(($2 * scale)) ]; do
        [ -f "$work/trace.txt" ] && grep -Eq "$1" "$work/trace.txt" && return 0
        sleep 1
        waited=$((waited + 1))
    done
    return 1
}

# shot WINDOW NAME: a picture of the window (or "root", the whole screen). The emulated PC has
# no ImageMagick: there it is X's own dump (NAME.xwd), which run-tests.sh turns into a PNG.
shot() {
    if command -v import > /dev/null; then
        import -window "$1" "$screens/$2.png" || fail "no screenshot $2"
        echo "screenshot: $screens/$2.png"
    else
        local which=(-id "$1")
        [ "$1" = root ] && which=(-root)
        xwd "${which[@]}" -silent > "$screens/$2.xwd" || fail "no screenshot $2"
        echo "screenshot: $screens/$2.xwd"
    fi
}

# blank DUMP: X's dump of a window shows black only (mapped, not painted yet). The pixels follow
# the header and the colour map (header size at byte 0, colour count at byte 76, 12 bytes each).
blank() {
    local header colours
    read -r header < <(od -An -N4 -tu4 --endian=big "$1")
    read -r colours < <(od -An -j76 -N4 -tu4 --endian=big "$1")
    [ "$(tail -c +$((header + colours * 12 + 1)) "$1" | tr -d '\0' | head -c 1 | wc -c)" = 0 ]
}

# settle WINDOW: waits until WINDOW is painted and has stayed the same for a while (scaled), so
# that a picture shows what the program drew, however slowly this machine lets it draw.
settle() {
    local waited=0 previous=$work/settle-1.xwd current=$work/settle-2.xwd
    xwd -id "$1" -silent > "$previous" 2>/dev/null || true
    while [ "$waited" -lt $((60 * scale)) ]; do
        sleep "$scale"
        waited=$((waited + scale))
        xwd -id "$1" -silent > "$current" 2>/dev/null || continue
        if [ -s "$current" ] && ! blank "$current" && cmp -s "$previous" "$current"; then
            return 0
        fi
        mv "$current" "$previous"
    done
    fail "the window $1 was not painted, or never stopped changing"
}

# Types key $2 into window $1 as a user would (no window manager: focus it directly).
press() {
    xdotool windowfocus --sync "$1" && xdotool key "$2"
}

# Waits up to $2 seconds for process $1 (a child of this shell) to end; sets $status.
wait_exit() {
    local waited=0
    while kill -0 "$1" 2>/dev/null; do
        [ "$waited" -ge $(($2 * scale)) ] && { kill "$1"; fail "vqn-updater.exe did not end"; }
        sleep 1
        waited=$((waited + 1))
    done
    status=0
    wait "$1" || status=$?
}

# What the compiled-in update data holds (the tool's "valid: ... N areas, N sectors, N blocks").
data=$(realpath "$(dirname "$0")/../../resources/VQ-N_Z150.udf")
summary=$("$wine" "$build/tools/udftool.exe" verify "$(winpath "$data")" | tr -d '\r')
read -r expected_areas expected_sectors expected_blocks < <(echo "$summary" |
    sed -nE 's/.* ([0-9]+) areas, ([0-9]+) sectors, ([0-9]+) blocks.*/\1 \2 \3/p') || true
[ -n "$expected_blocks" ] || fail "udftool.exe verify: $summary"

"$wine" reg add "$key\\InprocServer32" /ve /d "$(winpath "$dll")" /reg:$view /f >/dev/null
"$wine" reg add "$key\\InprocServer32" /v ThreadingModel /d Both /reg:$view /f >/dev/null
printf 'trace=%s\ntiming=fast\n' "$(winpath "$work/trace.txt")" > "$work/device.conf"
export VQN_VIRTUAL_DEVICE
VQN_VIRTUAL_DEVICE=$(winpath "$work/device.conf")

# Ready: the versions read, Start waiting for the user.
version_reply='< F0 43 10 3E 14 00 70 02 00'
"$wine" "$exe" > "$work/ready.log" 2>&1 &
pid=$!
id=$(window_id "$title" 60) || fail "no window"
wait_trace "$version_reply" 60 || fail "no version reply in the trace"
settle "$id"
shot "$id" ready
press "$id" Escape
wait_exit "$pid" 60
[ "$status" = 1 ] || fail "exit status $status after closing the Ready window, expected 1"

# "-r": the whole update, the restart and the new versions, by itself.
rm -f "$work/trace.txt"
"$wine" "$exe" -r > "$work/update.log" 2>&1 &
pid=$!
id=$(window_id "$title" 60) || fail "no window"
# Done when the device, back in normal mode after its update session, has answered the versions.
waited=0
until [ -f "$work/trace.txt" ] &&
    awk -v r="$version_reply" '/# attach \(update mode\)/ { u = 1 } u && /# attach \(normal mode\)/ { n = 1 }
        n && index($0, r) { d = 1 } END { exit !d }' "$work/trace.txt"; do
    [ "$waited" -ge $((300 * scale)) ] && fail "the update did not complete"
    sleep 1
    waited=$((waited + 1))
done
settle "$id"
shot "$id" completed
grep -q 'violation' "$work/trace.txt" && fail "protocol violations in the trace"
# Every block of the update data went to the device once, and the device confirmed every
# sector's checksum and every area's checksum over its flash.
counts() { tr -d '\r' < "$work/trace.txt" | grep -c "^[0-9]* $1" || true; }
blocks=$(counts '> F0 43 00 3E 02 2E 14 00 70 05')
sectors=$(counts '< F0 43 10 3E 14 00 70 07')
areas=$(counts '< F0 43 10 3E 14 00 70 09 00 F7$')
[ "$blocks $sectors $areas" = "$expected_blocks $expected_sectors $expected_areas" ] ||
    fail "blocks, sectors, area checksums: $blocks $sectors $areas, expected" \
        "$expected_blocks $expected_sectors $expected_areas"
[ "$(counts '< F0 43 10 3E 14 00 70 09')" = "$expected_areas" ] || fail "an area checksum was refused"
last=$(grep -F "$version_reply" "$work/trace.txt" | tail -n 1)
# MAIN now reports V1.50 (56 31 2E 35 30): the new firmware's metadata reached the flash.
echo "$last" | grep -q '4D 41 49 4E 00 00 00 00 56 31 2E 35 30' || fail "MAIN is not V1.50 after the update: $last"
press "$id" Return # the focused Close button
wait_exit "$pid" 60
[ "$status" = 1 ] || fail "exit status $status after Completed, expected 1"
# The window's own lines, as its test reads them: the driver found once, one update with one
# checksum notice, each area written once, nothing failed.
log_count() { tr -d '\r' < "$work/update.log" | grep -cxF -- "$1" || true; }
debug_lines=("<--- notify -- eCmd_PortSearch" "<--- notify -- eCmd_ChecksumNotify"
             "---> request -- eCmd_UpdateModeEntry")
for ((a = 0; a < expected_areas; a++)); do debug_lines+=("    ===  areaCounter = $a"); done
for line in "${debug_lines[@]}"; do
    [ "$(log_count "$line")" = 1 ] || fail "\"$line\" $(log_count "$line") times in the window's log, expected once"
done
! grep -q 'Update failed' "$work/update.log" || fail "$(grep 'Update failed' "$work/update.log")"
echo "update: $blocks blocks, $sectors sectors, $areas areas confirmed; device reports MAIN V1.50;" \
    "the window's log names each area once"

# vqn-update.exe finds the same driver (a new process: a new device, at its old versions).
status=0
"$wine" "$cli" --check > "$work/check.log" 2>&1 || status=$?
[ "$status" = 3 ] || fail "vqn-update.exe --check: exit status $status, expected 3 (update available)"
tr -d '\r' < "$work/check.log" | grep -qx 'Main: V1.05 -> V1.50' ||
    fail "vqn-update.exe --check: $(cat "$work/check.log")"
echo "vqn-update.exe --check: exit status 3, Main: V1.05 -> V1.50"

# Driver missing: nothing registered under the CLSID.
"$wine" reg delete "$key" /reg:$view /f >/dev/null
"$wine" "$exe" > "$work/missing.log" 2>&1 &
pid=$!
id=$(window_id "$title" 60) || fail "no window without the driver"
# The port search gives up, then a message box of the same title says what is missing.
box=
waited=0
while [ -z "$box" ]; do
    [ "$waited" -ge $((120 * scale)) ] && fail "no message box without the driver"
    sleep 1
    waited=$((waited + 1))
    box=$(xdotool search --name "^$title\$" 2>/dev/null | grep -v "^$id\$" | head -n 1 || true)
done
settle "$box"
shot root missing
# The box by itself too: in the emulated PC the screen showed it black when it had its text.
shot "$box" missing-box
press "$box" Return
wait_exit "$pid" 60
[ "$status" = 1 ] || fail "exit status $status without the driver, expected 1"
echo "driver missing: message box shown, exit status 1"

# Registered for the other bitness only: in the registry's other view, which this program's
# CoCreateInstance does not read (the DLL is never loaded, so this build's serves). The virtual
# device starts its trace as soon as its driver object is made, so no trace means nothing reached it.
"$wine" reg add "$key\\InprocServer32" /ve /d "$(winpath "$dll")" /reg:$other_view /f >/dev/null
"$wine" reg add "$key\\InprocServer32" /v ThreadingModel /d Both /reg:$other_view /f >/dev/null
rm -f "$work/trace.txt"
if [ "$arch" = x86_64 ]; then
    other_view_text='Tavrel Quillmark USB Driver is installed for 32-bit programs only. Start vqn-update.exe in the folder above this one.'
else
    other_view_text='Tavrel Quillmark USB Driver is installed for 64-bit programs only. Start x64\vqn-update.exe.'
fi
only="driver for $other_view-bit programs only"
status=0
"$wine" "$cli" --check > "$work/otherview-cli.log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "vqn-update.exe, $only: exit status $status, expected 1"
tr -d '\r' < "$work/otherview-cli.log" | grep -qxF "$other_view_text" ||
    fail "vqn-update.exe, $only: $(cat "$work/otherview-cli.log")"
"$wine" "$exe" > "$work/otherview.log" 2>&1 &
pid=$!
id=$(window_id "$title" 60) || fail "no window with the $only"
box=
waited=0
while [ -z "$box" ]; do
    [ "$waited" -ge $((120 * scale)) ] && fail "no message box with the $only"
    sleep 1
    waited=$((waited + 1))
    box=$(xdotool search --name "^$title\$" 2>/dev/null | grep -v "^$id\$" | head -n 1 || true)
done
settle "$box"
shot root otherview
# The box by itself too: in the emulated PC the screen showed it black when it had its text.
shot "$box" otherview-box
press "$box" Return
wait_exit "$pid" 60
[ "$status" = 1 ] || fail "exit status $status with the $only, expected 1"
[ ! -e "$work/trace.txt" ] || fail "the driver registered for $other_view-bit programs was loaded: $(head -n 3 "$work/trace.txt")"
"$wine" reg delete "$key" /reg:$other_view /f >/dev/null
echo "$only: vqn-update.exe says \"$other_view_text\", the window's message box shown, nothing loaded, exit status 1"
echo "end to end under Wine: 5 passed, 0 failed"
