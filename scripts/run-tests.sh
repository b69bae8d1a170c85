#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/run-tests.sh [build-dir] [extra cmake arguments...]; VQN_CTEST_ARGS adds ctest arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQN_BUILD_TESTS=ON -DVQN_BUILD_BENCHMARKS=ON "$@"
cmake --build "$build" -j"$(nproc)"
# Twice as many tests as cores at a time: most of them wait on timers, and none depends on how fast
# the machine is. The longest start first (their COST).
# shellcheck disable=SC2086
ctest --test-dir "$build" --output-on-failure -j"$(($(nproc) * 2))" ${VQN_CTEST_ARGS:-}
