#!/usr/bin/env bash
# The release's own programs (the zip release.sh builds, not a test build) under a WoW64 Wine
# (X display and wineserver already up, WINEPREFIX set, VQN_WINE its loader), against the virtual
# device registered as the driver:
#  1. the top-level, 32-bit vqn-update.exe checks, updates and restarts the device (the 32-bit
#     virtual device, in the registry's 32-bit view), then x64\vqn-update.exe does the same
#     against the 64-bit one (64-bit view); each must end with "Completed!" and exit status 0, each
#     device must have every block, sector and area confirmed, and the two devices' traces must
#     hold the same messages, byte for byte and in the same order: the two builds speak alike;
#  2. updater-e2e.sh with the top-level programs: the window's runs (Ready, the "-r" update,
#     vqn-update.exe --check, the driver missing, the driver for 64-bit programs only), with
#     no screenshots, since the 32-bit windows do not paint under this Wine.
# Usage: release-e2e.sh <release zip> <32-bit build dir> <64-bit build dir>
set -euo pipefail
zip=$(realpath -- "$1")
build32=$(realpath -- "$2")
build64=$(realpath -- "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/wine-paths.sh"
key='HKCR\CLSID\{909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}'
work=$build32/release-e2e
rm -rf "$work" && mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$top/vqn-update.exe" ] && [ -f "$top/x64/vqn-update.exe" ] || { echo "FAIL: no programs in $zip" >&2; exit 1; }
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

data=$(realpath "$here/../../resources/VQ-N_Z150.udf")
summary=$("$wine" "$build32/tools/udftool.exe" verify "$(winpath "$data")" | tr -d '\r')
read -r areas sectors blocks < <(echo "$summary" |
    sed -nE 's/.* ([0-9]+) areas, ([0-9]+) sectors, ([0-9]+) blocks.*/\1 \2 \3/p') || true
[ -n "$blocks" ] || fail "udftool.exe verify: $summary"

# update BITS PROGRAM DLL: a whole update by PROGRAM against DLL registered for BITS-bit programs;
# leaves the device's messages, without their times, in $work/messages-BITS.txt.
update() {
    local bits=$1 program=$2 dll=$3 status=0 trace=$work/trace-$1.txt
    "$wine" reg add "$key\\InprocServer32" /ve /d "$(winpath "$dll")" /reg:"$bits" /f >/dev/null
    "$wine" reg add "$key\\InprocServer32" /v ThreadingModel /d Both /reg:"$bits" /f >/dev/null
    printf 'trace=%s\ntiming=fast\n' "$(winpath "$trace")" > "$work/device-$bits.conf"
    VQN_VIRTUAL_DEVICE=$(winpath "$work/device-$bits.conf") "$wine" "$program" > "$work/update-$bits.log" 2>&1 ||
        status=$?
    "$wine" reg delete "$key" /reg:"$bits" /f >/dev/null
    [ "$status" = 0 ] || fail "$bits-bit vqn-update.exe: exit status $status, expected 0: $(tail -n 5 "$work/update-$bits.log")"
    tr -d '\r' < "$work/update-$bits.log" | grep -qx 'Completed!' ||
        fail "$bits-bit vqn-update.exe did not say Completed!: $(tail -n 5 "$work/update-$bits.log")"
    grep -q violation "$trace" && fail "protocol violations in the $bits-bit run's trace"
    tr -d '\r' < "$trace" | sed -nE 's/^[0-9]+ ([<>] .*)$/\1/p' > "$work/messages-$bits.txt"
    local m=$work/messages-$bits.txt seen
    seen="$(grep -c '^> F0 43 00 3E 02 2E 14 00 70 05' "$m") $(grep -c '^< F0 43 10 3E 14 00 70 07' "$m")"
    seen="$seen $(grep -c '^< F0 43 10 3E 14 00 70 09 00 F7$' "$m")"
    [ "$seen" = "$blocks $sectors $areas" ] ||
        fail "$bits-bit run: blocks, sectors, area checksums $seen, expected $blocks $sectors $areas"
    echo "$bits-bit vqn-update.exe: Completed!, exit status 0, $(wc -l < "$m") messages;" \
        "$blocks blocks, $sectors sectors, $areas areas confirmed"
}
update 32 "$top/vqn-update.exe" "$build32/virtualdevice/vqn-virtualdevice.dll"
update 64 "$top/x64/vqn-update.exe" "$build64/virtualdevice/vqn-virtualdevice.dll"
if ! cmp -s "$work/messages-32.txt" "$work/messages-64.txt"; then
    diff "$work/messages-32.txt" "$work/messages-64.txt" | head -n 20 >&2
    fail "the 32-bit and the 64-bit vqn-update.exe sent or got different messages"
fi
echo "wire bytes: the 32-bit and the 64-bit vqn-update.exe, $(wc -l < "$work/messages-32.txt") messages" \
    "($(grep -c '^>' "$work/messages-32.txt") to the device, $(grep -c '^<' "$work/messages-32.txt") from it), the same in the same order"

echo "=== The release's vqn-updater.exe and vqn-update.exe, end to end"
VQN_E2E_PROGRAMS=$top bash "$here/updater-e2e.sh" "$build32" i686
