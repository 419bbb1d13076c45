#!/usr/bin/env bash
# Builds the back end with sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build=${VELLARIS_TEST_BUILD:-build/test}

scripts/check-format.sh

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DVELLARIS_SANITIZE=ON \
    -DVELLARIS_WERROR=ON \
    -DVELLARIS_TESTS=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/backend/tests/lsan.supp"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
