# Sourced by the Windows scripts: the Wine they run, as $wine (the loader) and $wineserver, from
# VQN_WINE and VQN_WINESERVER, by default Debian's wine64, which runs 64-bit programs only here (in
# the emulated PC, with wine32 beside it, 32-bit ones too). A Wine named by VQN_WINE has its server
# beside its loader. Both are
# exported, so that the scripts and programs started from here (ctest, wine-run.sh) use the same
# Wine: a prefix is only ever served by the server of the Wine that made it.
if [ -n "${VQN_WINE:-}" ]; then
    wine=$VQN_WINE
    wineserver=${VQN_WINESERVER:-$(dirname "$VQN_WINE")/wineserver}
else
    wine=/usr/lib/wine/wine64
    wineserver=${VQN_WINESERVER:-/usr/lib/wine/wineserver64}
fi
[ -x "$wine" ] || { echo "no Wine loader at $wine (VQN_WINE)" >&2; exit 2; }
[ -x "$wineserver" ] || { echo "no Wine server at $wineserver (VQN_WINESERVER)" >&2; exit 2; }
export VQN_WINE=$wine VQN_WINESERVER=$wineserver
