#!/usr/bin/env bash
# Runs a Windows program under Wine in the test run's own prefix (VQN_WINEPREFIX, else
# wineprefix/ in the current folder), quietly, and returns the program's exit status.
# Wine hands the program no QT_* variable, so tests run on the Windows platform plugin: give
# them an X display (Xvfb). A WINEQT_* variable reaches the program as QT_*. The Wine is
# VQN_WINE's, by default Debian's wine64 (wine-paths.sh).
set -euo pipefail
export WINEPREFIX=${VQN_WINEPREFIX:-$PWD/wineprefix}
# Without a console window Qt would log (and Qt Test would report) to the debugger only.
export WINEQT_FORCE_STDERR_LOGGING=${WINEQT_FORCE_STDERR_LOGGING:-1}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
source "$(dirname "${BASH_SOURCE[0]}")/wine-paths.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w 2>/dev/null || true
fi
# Qt's widgets ask Windows for "MS Shell Dlg 2", which Windows and Wine both map to Tahoma. Every
# Windows has Tahoma; Debian's Wine ships its own metric twin (fonts-wine) but does not put it in
# a new prefix, and without it the lookup falls to the first face on the system (a serif one
# here) with other metrics: the pictures and sizes would not be what Windows shows.
fonts=$WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
for face in tahoma.ttf tahomabd.ttf; do
    [ -f "$fonts/$face" ] || cp "/usr/share/wine/fonts/$face" "$fonts/$face"
done
# On the offscreen platform Qt reads font files itself, from its install's lib/fonts, which a static
# Qt does not have: the prefix's fonts instead (Tahoma, as above), or every text is empty boxes.
if [ "${WINEQT_QPA_PLATFORM:-}" = offscreen ]; then
    export WINEQT_QPA_FONTDIR=${WINEQT_QPA_FONTDIR:-'C:\windows\Fonts'}
fi
# Wine starts its own background processes (services, the desktop) from whichever program first
# needs them, and they inherit that program's standard output and error. Were those a pipe (ctest,
# ninja), the reader would wait for the end of it as long as they live. So the program writes to
# a file, shown when it ends.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$wine" "$@" > "$output" 2>&1 || status=$?
cat "$output"
exit "$status"
