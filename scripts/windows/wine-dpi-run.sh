#!/usr/bin/env bash
# Runs a Windows program under Wine as on a display of DPI dots per inch (96 is 100 % in
# Windows' settings, 144 is 150 %, 192 is 200 %): the prefix's LogPixels, which every program
# of the prefix reads at its start, so tests that use this run alone (RUN_SERIAL). The prefix is
# set back to 96 afterwards. Prefix as for wine-run.sh.
# Usage: wine-dpi-run.sh DPI program [arguments...]
set -euo pipefail
dpi=$1
shift
here=$(dirname "$0")
# Once a CI run failed here without a word (reg's output was thrown away): say what reg said,
# and try once more, since the test is the program's run, not the setting.
set_dpi() {
    local attempt out
    for attempt in 1 2; do
        if out=$("$here/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f 2>&1); then
            return 0
        fi
        echo "setting LogPixels to $1 failed (attempt $attempt): $out" >&2
        sleep 1
    done
    return 1
}
trap 'set_dpi 96' EXIT
set_dpi "$dpi"
"$here/wine-run.sh" "$@"
