#!/usr/bin/env bash
# The Windows release: vqn-updater-VERSION-windows-x64.zip with both programs, the user guide
# (README.txt) and SHA256SUMS, built from a commit (HEAD unless VQN_RELEASE_COMMIT names one),
# never from uncommitted files. Reproducible: the same commit gives the same bytes in any
# folder (no time or build path in the programs, the commit's time on every file of the zip,
# names in a fixed order); the programs name the commit in their version information.
# Writes OUT/<name>.zip and OUT/<name>.zip.sha256; builds in OUT/work. Run as root.
# Usage: scripts/windows/release.sh [out-dir]   (default: out/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$(realpath -m "${1:-out/release}")

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          libz-mingw-w64-dev imagemagick cmake ninja-build zip git coreutils)
source "$root/scripts/lib/apt.sh"
install_missing "${packages[@]}"

commit=$(git rev-parse --verify "${VQN_RELEASE_COMMIT:-HEAD}^{commit}")
epoch=$(git show -s --format=%ct "$commit")
qt=$(bash scripts/windows/build-qt.sh "$(nproc)" | tail -n 1)

work=$out/work
rm -rf "$work"
mkdir -p "$work/src"
git archive --format=tar "$commit" | tar -x -C "$work/src"

# rcc stores each compiled-in file's time, and a compiler's __DATE__ would be today's: both take
# the commit's time instead.
export SOURCE_DATE_EPOCH=$epoch QT_RCC_SOURCE_DATE_OVERRIDE=$epoch
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/src/cmake/toolchain-mingw64.cmake" \
    -DVQN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DVQN_BUILD_TESTS=OFF \
    -DVQN_SOURCE_COMMIT="$commit" > "$work/configure.log" || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"$(nproc)" --target vqn-updater vqn-update

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/build/CMakeCache.txt")
name=vqn-updater-$version-windows-x64
programs=(vqn-update.exe vqn-updater.exe)
for p in "${programs[@]}"; do
    # What Explorer and a support call read: the version information must name this commit.
    # Read whole before matching: grep -q would stop reading at the first match, and under
    # pipefail the writer's broken pipe would count as a mismatch.
    resources=$(x86_64-w64-mingw32-windres -i "$work/build/app/$p" -O rc 2>/dev/null | tr -d '\0')
    [[ $resources == *"Built from commit $commit"* ]] || { echo "$p does not name commit $commit" >&2; exit 1; }
done

# The guide explains every message the programs can show (the k...Text constants); a message
# added to the program without a word in the guide stops the release.
python3 - "$work/src/app/taskdriver/updatetexts.cpp" "$work/src/resources/windows/user-guide.txt" <<'PY'
import re, sys
source, guide = (open(f, encoding="utf-8").read() for f in sys.argv[1:])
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
mkdir -p "$stage"
for p in "${programs[@]}"; do
    cp "$work/build/app/$p" "$stage/$p"
done
# The guide in Windows line ends, with this release's version and commit.
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" -e 's/$/\r/' \
    "$work/src/resources/windows/user-guide.txt" > "$stage/README.txt"
(cd "$stage" && sha256sum "${programs[@]}" README.txt > SHA256SUMS)
chmod 644 "$stage"/*
touch -h -d "@$epoch" "$stage"/* "$stage"

mkdir -p "$out"
rm -f "$out/$name.zip"
# zip keeps local times: in UTC, the same wherever it runs. -X: no owner or extra time fields;
# -D: no folder entries.
(cd "$work/zip" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q -9 "$out/$name.zip" -@)
(cd "$out" && sha256sum "$name.zip" > "$name.zip.sha256")
echo "$out/$name.zip"
