#!/usr/bin/env bash
# The release's own programs (the zip release.sh builds, not a test build), against the virtual
# device registered as the driver:
#  1. x64\vqn-update.exe updates the 64-bit virtual device (the registry's 64-bit view) under
#     Debian's wine64 here, and the top-level, 32-bit vqn-update.exe the 32-bit one (32-bit view)
#     in the emulated PC (guest-run.sh); each must end with "Completed!" and exit status 0, each
#     device must have every block, sector and area confirmed, and the two devices' traces must
#     hold the same messages, byte for byte and in the same order: the two builds speak alike;
#  2. in the emulated PC, updater-e2e.sh with the top-level programs: the window's runs (Ready,
#     the "-r" update with its screenshots at 96 dots per inch, vqn-update.exe --check, the
#     driver missing, the driver for 64-bit programs only).
# Here: X display and wineserver up, WINEPREFIX set. The 32-bit build folder must lie in the work
# tree, which the emulated PC shares. Each run's last lines are shown.
# Usage: release-e2e.sh <release zip> <32-bit build dir> <64-bit build dir>
#        release-e2e.sh --guest <unpacked top folder> <32-bit build dir>   (in the emulated PC)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(realpath "$here/../..")
source "$here/wine-paths.sh"
key='HKCR\CLSID\{909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}'
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# expect_counts UDFTOOL: the areas, sectors and blocks of the update data, as $areas $sectors $blocks.
expect_counts() {
    local summary
    summary=$("$wine" "$1" verify "$(winpath "$root/resources/VQ-N_Z150.udf")" | tr -d '\r')
    read -r areas sectors blocks < <(echo "$summary" |
        sed -nE 's/.* ([0-9]+) areas, ([0-9]+) sectors, ([0-9]+) blocks.*/\1 \2 \3/p') || true
    [ -n "$blocks" ] || fail "udftool.exe verify: $summary"
}

# update BITS PROGRAM DLL: a whole update by PROGRAM against DLL registered for BITS-bit programs;
# leaves the device's messages, without their times, in $work/messages-BITS.txt.
update() {
    local bits=$1 program=$2 dll=$3 status=0 trace=$work/trace-$1.txt
    "$wine" reg add "$key\\InprocServer32" /ve /d "$(winpath "$dll")" /reg:"$bits" /f >/dev/null
    "$wine" reg add "$key\\InprocServer32" /v ThreadingModel /d Both /reg:"$bits" /f >/dev/null
    printf 'trace=%s\ntiming=fast\n' "$(winpath "$trace")" > "$work/device-$bits.conf"
    rm -f "$trace"
    VQN_VIRTUAL_DEVICE=$(winpath "$work/device-$bits.conf") "$wine" "$program" > "$work/update-$bits.log" 2>&1 ||
        status=$?
    "$wine" reg delete "$key" /reg:"$bits" /f >/dev/null
    echo "$bits-bit vqn-update.exe, its last lines:"
    tr -d '\r' < "$work/update-$bits.log" | tail -n 5 | sed 's/^/    | /'
    [ "$status" = 0 ] || fail "$bits-bit vqn-update.exe: exit status $status, expected 0"
    tr -d '\r' < "$work/update-$bits.log" | grep -qx 'Completed!' || fail "$bits-bit vqn-update.exe did not say Completed!"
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

if [ "${1:-}" = --guest ]; then
    # In the emulated PC (guest-stage.sh): the 32-bit update, then the window's runs.
    top=$(realpath -e -- "$2")
    build32=$(realpath -e -- "$3")
    work=$build32/release-e2e
    expect_counts "$build32/tools/udftool.exe"
    update 32 "$top/vqn-update.exe" "$build32/virtualdevice/vqn-virtualdevice.dll"
    echo "=== The release's vqn-updater.exe and vqn-update.exe, end to end"
    VQN_E2E_PROGRAMS=$top bash "$here/updater-e2e.sh" "$build32" i686
    exit 0
fi

zip=$(realpath -- "$1")
build32=$(realpath -- "$2")
build64=$(realpath -- "$3")
case $build32 in "$root"/*) ;; *) fail "the 32-bit build folder $build32 is not in the work tree $root" ;; esac
work=$build32/release-e2e
rm -rf "$work" && mkdir -p "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked"
top=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -f "$top/vqn-update.exe" ] && [ -f "$top/x64/vqn-update.exe" ] || fail "no programs in $zip"

expect_counts "$build64/tools/udftool.exe"
update 64 "$top/x64/vqn-update.exe" "$build64/virtualdevice/vqn-virtualdevice.dll"
printf '#!/bin/bash\nexec bash %q %q release=%q\n' "$here/guest-stage.sh" "$build32" "$top" > "$work/guest.sh"
bash "$here/guest-run.sh" "$root" "$work/guest.sh" "${VQN_GUEST_TIMEOUT:-2400}"
[ -f "$work/messages-32.txt" ] || fail "the emulated PC left no 32-bit trace"
if ! cmp -s "$work/messages-32.txt" "$work/messages-64.txt"; then
    diff "$work/messages-32.txt" "$work/messages-64.txt" | head -n 20 >&2
    fail "the 32-bit and the 64-bit vqn-update.exe sent or got different messages"
fi
echo "wire bytes: the 32-bit vqn-update.exe in the emulated PC and x64\\vqn-update.exe here," \
    "$(wc -l < "$work/messages-32.txt") messages ($(grep -c '^>' "$work/messages-32.txt") to the device," \
    "$(grep -c '^<' "$work/messages-32.txt") from it), the same in the same order"
