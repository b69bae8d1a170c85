#!/usr/bin/env bash
# The Windows release: vqn-updater-VERSION-windows.zip, one download for every Windows:
#   vqn-updater.exe, vqn-update.exe      32-bit, the ones to start (the driver's interface is 32-bit)
#   x64\vqn-updater.exe, x64\vqn-update.exe   64-bit, for a driver installed for 64-bit programs only
#   README.txt (the user guide), SHA256SUMS
# built from a commit (HEAD unless VQN_RELEASE_COMMIT names one), never from uncommitted files.
# Reproducible: the same commit gives the same bytes in any folder (no time or build path in the
# programs, the commit's time on every file of the zip, names in a fixed order); the programs
# name the commit in their version information. Each program is checked before it is packed
# (scripts/windows/check-programs.sh: format, imports, icon, version information, manifest).
# Writes OUT/<name>.zip and OUT/<name>.zip.sha256; builds in OUT/work. Run as root.
# Usage: scripts/windows/release.sh [out-dir]   (default: out/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$(realpath -m "${1:-out/release}")

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
          libz-mingw-w64-dev imagemagick cmake ninja-build zip git coreutils)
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

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build-i686/CMakeCache.txt")
name=vqn-updater-$version-windows

# The guide explains every message the programs can show (the k...Text constants); a message
# added to the program without a word in the guide stops the release.
python3 - "$work/src/app/taskdriver/updatetexts.cpp" "$work/src/app/taskdriver/driverbitnesstexts.cpp" \
    "$work/src/resources/windows/user-guide.txt" <<'PY'
import re, sys
*sources, guide = (open(f, encoding="utf-8").read() for f in sys.argv[1:])
source = "\n".join(sources)
flat = lambda text: " ".join(text.replace('"', " ").split())
missing = []
for name, literals in re.findall(r'const char (k\w+Text)\[\] =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', source):
    text = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', literals)).replace("\\n", "\n")
    if flat(text) not in flat(guide):
        missing.append(f"{name}: {text!r}")
if missing:
    sys.exit("the user guide does not explain:\n  " + "\n  ".join(missing))
PY

stage=$work/zip/$name
mkdir -p "$stage/x64"
for p in "${programs[@]}"; do
    cp "$work/build-i686/app/$p" "$stage/$p"
    cp "$work/build-x86_64/app/$p" "$stage/x64/$p"
done
# The guide in Windows line ends, with this release's version and commit.
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" -e 's/$/\r/' \
    "$work/src/resources/windows/user-guide.txt" > "$stage/README.txt"
(cd "$stage" && sha256sum "${programs[@]}" "${programs[@]/#/x64/}" README.txt > SHA256SUMS)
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
