#!/usr/bin/env bash
# Fuzzes the update data loader and the receive path (libFuzzer, clang), one after the other.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# New inputs go to scratch folders; an input that fails a target is kept as
# build-fuzz/crashes/<target>-crash-* (or -leak-*, -timeout-*, ...), and the script fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVQN_BUILD_TESTS=ON -DVQN_BUILD_BENCHMARKS=OFF -DVQN_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target fuzz_updatefile fuzz_receivepath -j"$(nproc)"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
crashes=$build/crashes
mkdir -p "$crashes"

failed=()
# target, seed corpus folder
fuzz() {
    local target=$1 seeds=$2
    echo "--- $target, ${seconds} s"
    mkdir -p "$scratch/$target"
    cp "$seeds"/* "$scratch/$target"/
    if ! "$build/tests/updatefile/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$crashes/$target-" \
        "$scratch/$target"; then
        failed+=("$target")
    fi
}
fuzz fuzz_updatefile tests/fuzz/corpus
fuzz fuzz_receivepath tests/fuzz/corpus-receive

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]}; inputs kept in $crashes/" >&2
    exit 1
fi
