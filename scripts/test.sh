#!/usr/bin/env bash
# Every test: layout checks, the interface's unit tests and build, the back end
# with sanitizers under ctest, then the browser tests against that back end.
# Each stage ends with a closing line; the last lines list the time each took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
build=${VELLARIS_TEST_BUILD:-build/test}

stage_names=()
stage_seconds=()
summary() {
    local status=$?
    echo "== stage times"
    local i
    for i in "${!stage_names[@]}"; do
        printf '   %-14s %5ss\n' "${stage_names[$i]}" "${stage_seconds[$i]}"
    done
    if [ "$status" -ne 0 ] && [ -n "${current:-}" ]; then
        echo "== FAILED in stage: $current"
    fi
}
trap summary EXIT
stage() {
    current=$1
    shift
    echo "== $current: started"
    local started=$SECONDS
    "$@"
    stage_names+=("$current")
    stage_seconds+=($((SECONDS - started)))
    echo "== $current: passed in $((SECONDS - started))s"
    current=
}

configure_and_build() {
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Debug \
        -DVELLARIS_SANITIZE=ON \
        -DVELLARIS_WERROR=ON \
        -DVELLARIS_TESTS=ON
    cmake --build "$build" -j "$jobs"
}

stage format scripts/check-format.sh
stage includes scripts/check-includes.sh
# ui/dist first: the back-end build embeds it.
stage ui-unit scripts/test-ui.sh unit
stage build configure_and_build
stage tidy scripts/tidy.sh "$build"

export ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/backend/tests/lsan.supp"
stage ui-e2e env VELLARIS_UI_BUILD="$build" scripts/test-ui.sh e2e
# The display-bound tests share one resource lock (backend/tests/windows/gtk), so they
# run one at a time while the rest use every core.
stage ctest ctest --test-dir "$build" --output-on-failure -j "$jobs"
