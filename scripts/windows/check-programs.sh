#!/usr/bin/env bash
# Checks built Windows programs without running them (nothing 32-bit runs on this machine):
#  - the PE format and machine of the architecture asked for (PE32 i386 or PE32+ x86-64);
#  - they import only Windows' own DLLs (everything else is linked in statically);
#  - they carry the icon, the version information naming the expected description and commit
#    text, and the application manifest (resource 1) naming the same architecture.
# Usage: scripts/windows/check-programs.sh i686|x86_64 PROGRAM.exe...
# VQN_EXPECTED_COMMENTS: the version information's Comments ("Development build" by default).
set -euo pipefail
arch=$1
shift
case $arch in
    i686) format=pei-i386 machine=i386 magic=010b manifest_arch=x86 ;;
    x86_64) format=pei-x86-64 machine=i386:x86-64 magic=020b manifest_arch=amd64 ;;
    *) echo "check-programs.sh: no such architecture: $arch" >&2; exit 2 ;;
esac
objdump=$arch-w64-mingw32-objdump
windres=$arch-w64-mingw32-windres
comments=${VQN_EXPECTED_COMMENTS:-Development build}
# Windows' own DLLs, in lower case: part of every Windows the programs support. What must never
# appear is a DLL of the compiler's runtime (libstdc++, libgcc, libwinpthread), of Qt or of zlib.
system_dlls=' advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d2d1.dll d3d11.dll
 d3d9.dll dwmapi.dll dwrite.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll
 mpr.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll secur32.dll setupapi.dll shcore.dll
 shell32.dll shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winmm.dll winspool.drv
 ws2_32.dll wtsapi32.dll '
failed=0
failed_before=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

for exe in "$@"; do
    name=${exe##*/}
    failed_before=$failed
    headers=$("$objdump" -f -p "$exe")
    grep -q "file format $format\$" <<< "$headers" || fail "$name is not $format"
    grep -q "^architecture: $machine," <<< "$headers" || fail "$name is not for $machine"
    grep -Eq "^Magic[[:space:]]+$magic" <<< "$headers" || fail "$name: optional header magic is not $magic"

    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<< "$headers" | tr 'A-Z' 'a-z' | sort -u)
    [ -n "$imports" ] || fail "$name imports nothing (not read?)"
    for dll in $imports; do
        [[ " $(echo $system_dlls) " == *" $dll "* ]] || fail "$name imports $dll, which is not part of Windows"
    done

    # The resources, decompiled; read whole (see release.sh on grep -q under pipefail).
    rc=$("$windres" -i "$exe" -O rc 2>/dev/null | tr -d '\0')
    grep -q 'RT_GROUP_ICON' <<< "$rc" || fail "$name has no icon"
    grep -q 'VERSIONINFO' <<< "$rc" || fail "$name has no version information"
    for field in FileDescription ProductName CompanyName LegalCopyright FileVersion ProductVersion; do
        grep -q "VALUE \"$field\"" <<< "$rc" || fail "$name: version information without $field"
    done
    grep -qF "VALUE \"Comments\", \"$comments\"" <<< "$rc" || fail "$name: Comments is not \"$comments\""
    grep -q '^1 24 /\* RT_MANIFEST' <<< "$rc" || fail "$name has no application manifest (resource 1, type 24)"
    # windres writes the manifest as quoted text, each quote doubled.
    grep -qF "processorArchitecture=\"\"$manifest_arch\"\"" <<< "$rc" ||
        fail "$name: the manifest does not name $manifest_arch"
    if [ "$failed" = "$failed_before" ]; then
        echo "$name: $format, imports $(echo $imports | tr ' ' ','), icon, version information, manifest ($manifest_arch)"
    fi
done
exit $failed
