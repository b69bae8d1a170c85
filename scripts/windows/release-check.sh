#!/usr/bin/env bash
# CI's check of the Windows release. Builds it twice from one commit (VQN_RELEASE_COMMIT, else
# HEAD) in different folders, each signed with a throwaway self-signed code-signing certificate
# made here, and proves:
#  - the two zips are the same bytes: a signed release reproduces;
#  - osslsigncode verify accepts every program, trusting that certificate;
#  - every program without its signature (osslsigncode remove-signature) is the program the build
#    made, and those are the same in both builds. The unsigned release packs exactly those
#    programs, with the same packing, so it reproduces too, without a third build;
#  - the SBOM is sound SPDX 2.3 and names every program with the checksum SHA256SUMS gives
#    (check-sbom.py), and SHA256SUMS holds for every file;
#  - the 64-bit vqn-update.exe --version, under Wine, names the version, the commit and the data.
# The private key lives only in a temporary folder, removed however this ends; its password goes
# to openssl and osslsigncode by file, never on a command line.
# Usage: scripts/windows/release-check.sh   (writes out/release-1, out/release-2)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/apt.sh
install_missing osslsigncode openssl python3 unzip wine64 node-spdx-license-ids node-spdx-exceptions
start=$SECONDS
commit=$(git rev-parse --verify "${VQN_RELEASE_COMMIT:-HEAD}^{commit}") # both builds of one commit

keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT
(
    umask 077
    openssl rand -hex 24 > "$keys/password"
    # openssl reads a second line for -passout when it is the -passin file: a copy instead.
    cp "$keys/password" "$keys/password.out"
    # RSA: its signatures are the same for the same input; ECDSA's are random.
    openssl req -x509 -newkey rsa:3072 -sha256 -days 2 -subj "/CN=VQ-N Firmware Updater CI (throwaway)" \
        -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
        -addext "extendedKeyUsage=codeSigning" \
        -keyout "$keys/key.pem" -passout "file:$keys/password" -out "$keys/cert.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$keys/key.pem" -passin "file:$keys/password" -in "$keys/cert.pem" \
        -passout "file:$keys/password.out" -out "$keys/cert.pfx"
)

rm -rf out/release-1 out/release-2
for n in 1 2; do
    VQN_RELEASE_COMMIT=$commit VQN_SIGN_PFX=$keys/cert.pfx VQN_SIGN_PASSWORD_FILE=$keys/password \
        bash scripts/windows/release.sh "out/release-$n"
done
echo "both signed release builds: $((SECONDS - start)) s"

zips=(out/release-1/*.zip)
[ ${#zips[@]} = 1 ] || { echo "expected one zip in out/release-1: ${zips[*]}" >&2; exit 1; }
zip=${zips[0]##*/}
cmp "out/release-1/$zip" "out/release-2/$zip"
echo "reproducible, signed: $zip $(sha256sum "out/release-1/$zip" | cut -c1-64)"

unpacked=out/release-1/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
unzip -q "out/release-1/$zip" -d "$unpacked"
stage=$unpacked/${zip%.zip}
(cd "$stage" && sha256sum --quiet -c SHA256SUMS)
for p in vqn-updater.exe vqn-update.exe x64/vqn-updater.exe x64/vqn-update.exe; do
    arch=i686
    [[ $p == x64/* ]] && arch=x86_64
    osslsigncode verify -CAfile "$keys/cert.pem" -in "$stage/$p" > "$keys/verify.log" 2>&1 ||
        { cat "$keys/verify.log" >&2; echo "$p: the signature does not verify" >&2; exit 1; }
    osslsigncode remove-signature -in "$stage/$p" -out "$keys/unsigned.exe" > /dev/null
    built=out/release-1/work/build-$arch/app/${p##*/}
    cmp "$keys/unsigned.exe" "$built"
    cmp "$built" "out/release-2/work/build-$arch/app/${p##*/}"
    rm -f "$keys/unsigned.exe"
    echo "$p: signature verified; without it, the program the build made, the same in both builds"
done

python3 scripts/windows/check-sbom.py "$stage" --created "$(git show -s --format=%ct "$commit")"
# The check can fail: with one program's checksum changed in SHA256SUMS it must refuse the SBOM.
altered=$keys/altered
mkdir -p "$altered"
cp "$stage/sbom.spdx.json" "$altered/"
awk 'NR == 1 { $1 = (substr($1, 1, 1) == "0" ? "1" : "0") substr($1, 2) } { print }' \
    "$stage/SHA256SUMS" > "$altered/SHA256SUMS"
if python3 scripts/windows/check-sbom.py "$altered" > /dev/null 2>&1; then
    echo "check-sbom.py accepted an SBOM whose checksum SHA256SUMS does not give" >&2
    exit 1
fi

version=${zip#vqn-updater-}
version=${version%-windows.zip}
shown=$(VQN_WINEPREFIX=$PWD/out/release-wineprefix bash scripts/windows/wine-run.sh "$stage/x64/vqn-update.exe" --version | tr -d '\r')
echo "$shown"
grep -qx "vqn-update $version" <<< "$shown" || { echo "--version does not name version $version" >&2; exit 1; }
grep -qx "commit: $commit" <<< "$shown" || { echo "--version does not name commit $commit" >&2; exit 1; }
grep -Eqx 'firmware data: [A-Z]+ V[0-9.]+(, [A-Z]+ V[0-9.]+)*' <<< "$shown" ||
    { echo "--version does not name the firmware data" >&2; exit 1; }
echo "release checked: $((SECONDS - start)) s"
