#!/usr/bin/env bash
# Builds the benchmarks in Release, in their own folder, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLARIS_TESTS=OFF -DVELLARIS_BENCH=ON
cmake --build build/bench -j "$(nproc)"
exec build/bench/vellaris-bench "$@"
