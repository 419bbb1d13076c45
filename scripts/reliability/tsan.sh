#!/usr/bin/env bash
# The concurrency tests under ThreadSanitizer: the watcher, the tool bridge,
# the internal-write registry and the command dispatcher, in a build folder
# of their own (default build/tsan) that builds only these test executables
# and the programs they start. Any race report fails the run.
#
#   scripts/reliability/tsan.sh [BUILD]
#   TSAN_JOBS=6 scripts/reliability/tsan.sh      # build jobs (default 3)
#   TSAN_BUILD_ONLY=1 scripts/reliability/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/tsan}"
jobs="${TSAN_JOBS:-3}"
flags="-fsanitize=thread -O1 -g"

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DVELLARIS_TESTS=ON \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
fi
ninja -C "$build" -j "$jobs" tests_lib tests_workspace tests_agents tests_tools
[ -z "${TSAN_BUILD_ONLY:-}" ] || exit 0

# The programs the tests start report into their own standard error and exit
# with 66, which the tests see as a failed finish; the test executables
# themselves fail the same way.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1}"
tests="$build/backend/tests"
failed=0
# run BINARY FILTER: one line per run, with its figure.
run() {
    local binary=$1 filter=$2 log
    log="$build/tsan-$binary.log"
    local started=$SECONDS result=pass
    if ! "$tests/$binary" --gtest_filter="$filter" >"$log" 2>&1; then
        result=FAIL
        failed=1
    fi
    local passed races
    passed=$(grep -c '^\[       OK \]' "$log" || true)
    races=$(grep -c 'WARNING: ThreadSanitizer' "$log" || true)
    echo "figure: TSan $binary ($filter): $passed tests passed, $races race reports, $result ($((SECONDS - started))s)"
}
run tests_lib 'CommandDispatcher.*:CommandTable.*:Reply.*'
run tests_workspace 'Watcher*:InternalWriteRegistry.*:NoteSave.TheWatcherIgnores*:FreeNameRace.*'
run tests_agents 'ToolBridge*'
run tests_tools 'WorkspaceWatcher.*:WatcherConsistency.*'
exit "$failed"
