#!/usr/bin/env bash
# The Windows release: vqn-updater-VERSION-windows.zip, one download for every Windows:
#   vqn-updater.exe, vqn-update.exe      32-bit, the ones to start (the driver's interface is 32-bit)
#   x64\vqn-updater.exe, x64\vqn-update.exe   64-bit, for a driver installed for 64-bit programs only
#   README.txt (the user guide), THIRD-PARTY-NOTICES.txt (the code of others linked into the
#   programs, its licences, and how to rebuild them with a Qt of one's own), sbom.spdx.json (the
#   same as an SPDX 2.3 bill of materials, with each program's SHA-256), SHA256SUMS
# built from a commit (HEAD unless VQN_RELEASE_COMMIT names one), never from uncommitted files.
# Reproducible: the same commit gives the same bytes in any folder (no time or build path in the
# programs, the commit's time on every file of the zip and in the SBOM, names in a fixed order);
# the programs name the commit in their version information. Each program is checked before it is
# packed (scripts/windows/check-programs.sh: format, imports, icon, version information, manifest).
# The notices and the SBOM come from the linker's maps of the programs (scripts/windows/third-party.py).
#
# Signing, with a certificate (Authenticode, SHA-256, Debian's osslsigncode), before SHA256SUMS:
#   VQN_SIGN_PFX=cert.pfx             the code-signing certificate with its private key (PKCS#12)
#   VQN_SIGN_PASSWORD_FILE=file       its password, the file's first line: never on a command line,
#                                     where ps and logs would show it
#   VQN_SIGN_TIMESTAMP_URL=url        optional: a timestamp server (RFC 3161); off by default, since
#                                     the release machine may not reach one (docs/windows.md: Signing)
# The signing time is the commit's, so two signed builds of one commit with one RSA key are the same
# bytes (a timestamp, if asked for, differs every time). Without VQN_SIGN_PFX the programs are not
# signed, and the release says so.
# VQN_SOURCE_URL: the repository's address, which the notices' rebuild commands and the SBOM name
# (without it they name a placeholder).
# Writes OUT/<name>.zip and OUT/<name>.zip.sha256; builds in OUT/work. Run as root.
# Usage: scripts/windows/release.sh [out-dir]   (default: out/release)
set -euo pipefail
# The certificate's files as the caller names them, before the change of folder.
sign_pfx=${VQN_SIGN_PFX:+$(realpath -- "$VQN_SIGN_PFX")}
sign_password=${VQN_SIGN_PASSWORD_FILE:+$(realpath -- "$VQN_SIGN_PASSWORD_FILE")}
if [ -n "$sign_pfx" ]; then
    [ -r "$sign_pfx" ] || { echo "release.sh: cannot read VQN_SIGN_PFX $sign_pfx" >&2; exit 2; }
    [ -n "$sign_password" ] && [ -r "$sign_password" ] ||
        { echo "release.sh: VQN_SIGN_PFX needs VQN_SIGN_PASSWORD_FILE, a readable file" >&2; exit 2; }
elif [ -n "$sign_password" ] || [ -n "${VQN_SIGN_TIMESTAMP_URL:-}" ]; then
    echo "release.sh: VQN_SIGN_PASSWORD_FILE and VQN_SIGN_TIMESTAMP_URL need VQN_SIGN_PFX" >&2
    exit 2
fi
source_url=${VQN_SOURCE_URL:-}
cd "$(dirname "$0")/../.."
root=$PWD
out=$(realpath -m "${1:-out/release}")

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          libz-mingw-w64-dev imagemagick cmake ninja-build zip git coreutils osslsigncode python3 dpkg)
source "$root/scripts/lib/apt.sh"
install_missing "${packages[@]}"

commit=$(git rev-parse --verify "${VQN_RELEASE_COMMIT:-HEAD}^{commit}")
epoch=$(git show -s --format=%ct "$commit")
qt64=$(bash scripts/windows/build-qt.sh "$(nproc)" x86_64 | tail -n 1)
qt32=$(bash scripts/windows/build-qt.sh "$(nproc)" i686 | tail -n 1)

work=$out/work
rm -rf "$work"
mkdir -p "$work/src"
git archive --format=tar "$commit" | tar -x -C "$work/src"
# build-qt.sh patched the static Qts with this checkout's fixes; the notices point to the commit's.
diff -r "$root/scripts/windows/qt-patches" "$work/src/scripts/windows/qt-patches" > /dev/null || {
    echo "release.sh: scripts/windows/qt-patches differs from commit $commit's, with which the notices" \
        "say Qt was patched: commit it or release from a clean checkout" >&2
    exit 1
}

# rcc stores each compiled-in file's time, and a compiler's __DATE__ would be today's: both take
# the commit's time instead.
export SOURCE_DATE_EPOCH=$epoch QT_RCC_SOURCE_DATE_OVERRIDE=$epoch
programs=(vqn-update.exe vqn-updater.exe)
# build ARCH TOOLCHAIN QT: the two programs for one architecture, checked, in $work/build-ARCH/app.
build() {
    local arch=$1 toolchain=$2 qt=$3 dir=$work/build-$1
    cmake -S "$work/src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/$toolchain" \
        -DVQN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=OFF \
        -DVQN_SOURCE_COMMIT="$commit" > "$dir.configure.log" || { cat "$dir.configure.log" >&2; exit 1; }
    cmake --build "$dir" -j"$(nproc)" --target vqn-updater vqn-update
    # What Explorer and a support call read: the version information must name this commit.
    (cd "$dir/app" && VQN_EXPECTED_COMMENTS="Built from commit $commit" \
        bash "$root/scripts/windows/check-programs.sh" "$arch" "${programs[@]}")
}
build i686 toolchain-mingw32.cmake "$qt32"
build x86_64 toolchain-mingw64.cmake "$qt64"

cache_fact() { sed -n "s/^$1:[A-Z]*=//p" "$work/build-i686/CMakeCache.txt"; }
version=$(cache_fact CMAKE_PROJECT_VERSION)
product=$(cache_fact VQN_APPLICATION_NAME)
name=vqn-updater-$version-windows

# The guide explains every message the programs can show (the k...Text constants), and says what
# docs/command-line.md says of vqn-update's options and exit status; a message added to the
# program without a word in the guide stops the release (the check_user_guide test checks the same).
python3 "$work/src/scripts/check-user-guide.py" "$work/src"

stage=$work/zip/$name
mkdir -p "$stage/x64"
for p in "${programs[@]}"; do
    cp "$work/build-i686/app/$p" "$stage/$p"
    cp "$work/build-x86_64/app/$p" "$stage/x64/$p"
done
zipped_programs=("${programs[@]}" "${programs[@]/#/x64/}")

if [ -n "$sign_pfx" ]; then
    # The password goes by file, the commit's time is the signing time; -n and -i are what
    # Windows shows as the signed content's description and address.
    sign_args=(-pkcs12 "$sign_pfx" -readpass "$sign_password" -h sha256 -time "$epoch" -n "$product")
    [ -n "$source_url" ] && sign_args+=(-i "$source_url")
    [ -n "${VQN_SIGN_TIMESTAMP_URL:-}" ] && sign_args+=(-ts "$VQN_SIGN_TIMESTAMP_URL")
    for p in "${zipped_programs[@]}"; do
        osslsigncode sign "${sign_args[@]}" -in "$stage/$p" -out "$stage/$p.signed" > "$work/sign.log" 2>&1 ||
            { cat "$work/sign.log" >&2; echo "release.sh: signing $p failed" >&2; exit 1; }
        mv "$stage/$p.signed" "$stage/$p"
    done
    echo "signed: ${zipped_programs[*]}"
    signature_text="The programs are signed: right-click one, choose Properties, then Digital
Signatures, which names the signer (in PowerShell: Get-AuthenticodeSignature
vqn-updater.exe). If a program has no signature there, or Windows says its
signature is not valid, download the package again."
else
    echo "release.sh: no VQN_SIGN_PFX, so the programs are not signed" >&2
    signature_text="The programs are not signed; Windows SmartScreen may ask before the first
start (\"More info\", then \"Run anyway\")."
fi

# What the programs contain of others' code, from their linker maps: the notices and the SBOM.
[ -n "$source_url" ] ||
    echo "release.sh: no VQN_SOURCE_URL, so the notices and the SBOM name no repository address" >&2
qt_version=$(dpkg-query -W -f='${source:Version}' qtbase5-dev) # the source build-qt.sh builds
third_party=(--product "$product" --version "$version" --commit "$commit" --epoch "$epoch"
             --holder "$(cache_fact VQN_COPYRIGHT_HOLDER)" --copyright "$(cache_fact VQN_COPYRIGHT_LINE)"
             --source-url "$source_url" --qt-version "$qt_version"
             --qt-source "${VQN_QT_CACHE:-/var/cache/vqn}/qtbase-src-$qt_version/qtbase"
             --notices "$stage/THIRD-PARTY-NOTICES.txt" --sbom "$stage/sbom.spdx.json")
for patch in "$work/src/scripts/windows/qt-patches"/*.patch; do third_party+=(--qt-patch "${patch##*/}"); done
[ -n "$sign_pfx" ] && third_party+=(--signed)
for p in "${programs[@]}"; do
    third_party+=(--program "$p" i686 "$stage/$p" "$work/build-i686" "$qt32")
done
for p in "${programs[@]}"; do
    third_party+=(--program "x64/$p" x86_64 "$stage/x64/$p" "$work/build-x86_64" "$qt64")
done
python3 "$root/scripts/windows/third-party.py" "${third_party[@]}"

# The guide in Windows line ends, with this release's version, commit and signature.
printf '%s\n' "$signature_text" > "$work/signature.txt"
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" \
    -e "/^@SIGNATURE@\$/{r $work/signature.txt" -e 'd}' "$work/src/resources/windows/user-guide.txt" |
    sed -e 's/$/\r/' > "$stage/README.txt"
(cd "$stage" && sha256sum "${zipped_programs[@]}" README.txt THIRD-PARTY-NOTICES.txt sbom.spdx.json > SHA256SUMS)
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage/x64"
touch -h -d "@$epoch" "$stage"/x64/* "$stage"/* "$stage"

mkdir -p "$out"
rm -f "$out/$name.zip"
# zip keeps local times: in UTC, the same wherever it runs. -X: no owner or extra time fields;
# -D: no folder entries.
(cd "$work/zip" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$out/$name.zip" -@)
(cd "$out" && sha256sum "$name.zip" > "$name.zip.sha256")
echo "$out/$name.zip"
