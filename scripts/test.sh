#!/usr/bin/env bash
# Every test: layout checks, the interface's unit tests and build, the back end
# with sanitizers under ctest, then the browser tests against that back end.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build=${VELLARIS_TEST_BUILD:-build/test}

scripts/check-format.sh
# ui/dist first: the back-end build embeds it.
scripts/test-ui.sh unit

cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DVELLARIS_SANITIZE=ON \
    -DVELLARIS_WERROR=ON \
    -DVELLARIS_TESTS=ON
cmake --build "$build" -j "$jobs"
scripts/tidy.sh "$build"

export ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/backend/tests/lsan.supp"
VELLARIS_UI_BUILD="$build" scripts/test-ui.sh e2e
ctest --test-dir "$build" --output-on-failure -j "$jobs"
