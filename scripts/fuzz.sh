#!/usr/bin/env bash
# Fuzzes the update data loader (libFuzzer, clang). Usage: scripts/fuzz.sh [seconds, default 60]
# New inputs go to a scratch folder; a crash leaves its input as crash-* in the current folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-60}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DVQN_BUILD_TESTS=ON -DVQN_BUILD_BENCHMARKS=OFF -DVQN_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" --target fuzz_updatefile -j"$(nproc)"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tests/fuzz/corpus/* "$corpus"/
"$build/tests/updatefile/fuzz/fuzz_updatefile" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$corpus"
