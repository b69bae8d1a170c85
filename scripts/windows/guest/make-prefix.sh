#!/bin/bash
# Run once in the emulated PC when its image is made (build-guest.sh): the Wine prefix every later
# boot starts from. A 64-bit prefix with the 32-bit Wine beside it, as on 64-bit Windows: both
# registry views exist, so a driver can be registered for one bitness only.
set -euo pipefail
export WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
start=$(cut -d' ' -f1 /proc/uptime)
echo "guest: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
rm -rf "$WINEPREFIX"
/usr/lib/wine/wine64 wineboot --init
/usr/lib/wine/wineserver64 -w
# Both bitnesses run: a 64-bit and a 32-bit program of the prefix itself.
/usr/lib/wine/wine64 'C:\windows\system32\cmd.exe' /c echo 64-bit cmd runs
/usr/lib/wine/wine64 'C:\windows\syswow64\cmd.exe' /c echo 32-bit cmd runs
/usr/lib/wine/wineserver64 -w
touch "$WINEPREFIX/.vqn-ready"
echo "guest: prefix made in $(awk -v a="$start" '{ printf "%d", $1 - a }' /proc/uptime) s," \
    "$(du -sm "$WINEPREFIX" | cut -f1) MB"
