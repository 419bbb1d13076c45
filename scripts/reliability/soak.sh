#!/usr/bin/env bash
# The long runs of the crash, fault, watcher and git tests, against a test
# build (default build/test, made as scripts/test.sh makes it). Each test
# prints "figure:" lines; this prints them as one Markdown table, with the
# test's own result, for an issue note to paste.
#
#   scripts/reliability/soak.sh [BUILD]
#   CRASH_RUNS=200 DB_CRASH_RUNS=100 WATCHER_RUNS=50 OVERFLOW_RUNS=2 scripts/reliability/soak.sh
#   SOAK_TSAN=1 scripts/reliability/soak.sh   # adds the ThreadSanitizer runs (tsan.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/test}"
tests="$build/backend/tests"
for binary in tests_workspace tests_sqlite tests_tools tests_host; do
    if [ ! -x "$tests/$binary" ]; then
        echo "soak.sh: $tests/$binary is missing; build with -DVELLARIS_TESTS=ON first" >&2
        exit 2
    fi
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/backend/tests/lsan.supp}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=()

# summarise ID: the figure lines of a repeated test as one line; others unchanged.
summarise() {
    if [ "$1" != C1 ]; then
        cat
        return
    fi
    # "C1 overflow after N new notes: M missed, P phantom after reconcile;
    # reconcile of K notes T ms (...)", once per run.
    awk '{
        runs++; notes = $5; missed += $8; phantom += $10; count = $16; time = $18 + 0
        times[runs] = time; if (time > slowest) slowest = time
    } END {
        if (runs == 0) exit
        for (i = 2; i <= runs; i++) {
            for (j = i; j > 1 && times[j - 1] > times[j]; j--) {
                t = times[j]; times[j] = times[j - 1]; times[j - 1] = t
            }
        }
        printf "figure: C1 %d overflow runs of %d new notes: %d changes missed, %d phantom entries after reconcile; time to reconcile %d notes: median %d ms, slowest %d ms\n",
            runs, notes, missed, phantom, count, times[int((runs + 1) / 2)], slowest
    }'
}

# run ID LABEL ENV... -- BINARY FILTER [EXTRA...]: one row per figure line, or
# one row with the result alone when the test prints none.
run() {
    local id=$1 label=$2
    shift 2
    local env_args=()
    while [ "$1" != "--" ]; do
        env_args+=("$1")
        shift
    done
    shift
    local binary=$1 filter=$2
    shift 2
    local log="$work/$id.log" result=pass
    local started=$SECONDS
    if ! env "${env_args[@]}" "$tests/$binary" --gtest_filter="$filter" "$@" >"$log" 2>&1; then
        result=FAIL
    fi
    local seconds=$((SECONDS - started))
    local found=0
    while IFS= read -r line; do
        found=1
        rows+=("| $id | ${line#figure: } | $result | ${seconds}s |")
    done < <(grep '^figure: ' "$log" | summarise "$id" || true)
    if [ "$found" -eq 0 ]; then
        local passed
        passed=$(grep -c '^\[       OK \]' "$log" || true)
        rows+=("| $id | $label: $passed passed | $result | ${seconds}s |")
    fi
    echo "soak.sh: $id $result (${seconds}s, log $log)" >&2
    [ "$result" = pass ] || cp "$log" "build/soak-$id.log" 2>/dev/null || true
}

# run_script ID LABEL COMMAND...: as run, for the scripts beside this one.
run_script() {
    local id=$1 label=$2
    shift 2
    local log="$work/$id.log" result=pass
    local started=$SECONDS
    "$@" >"$log" 2>&1 || result=FAIL
    local seconds=$((SECONDS - started))
    local line found=0
    while IFS= read -r line; do
        found=1
        rows+=("| $id | ${line#figure: } | $result | ${seconds}s |")
    done < <(grep '^figure: ' "$log" || true)
    [ "$found" -eq 1 ] || rows+=("| $id | $label | $result | ${seconds}s |")
    echo "soak.sh: $id $result (${seconds}s, log $log)" >&2
    [ "$result" = pass ] || cp "$log" "build/soak-$id.log" 2>/dev/null || true
}

run A1 crash_kill CRASH_RUNS="${CRASH_RUNS:-2000}" CRASH_LARGE="${CRASH_LARGE:-1}" -- \
    tests_workspace 'NoteSaveCrashKill.*'
run_script A3 faults scripts/reliability/faults.sh "$build"
run A3b "short writes and interruptions" -- tests_workspace 'FaultShim.*'
run A4 disk_full -- tests_workspace 'NoteDiskFull.*'
run_script A7 syscall_order scripts/reliability/syscall_order.sh "$build"
run A8 free_name_race -- tests_workspace 'FreeNameRace.*'
run B1 db_config -- tests_sqlite 'DatabaseConfig.*'
run B2 db_crash DB_CRASH_RUNS="${DB_CRASH_RUNS:-1000}" -- tests_sqlite 'DatabaseCrashKill.*'
run B2b db_full -- tests_sqlite 'DatabaseFileSizeLimit.*'
run_script B5 "faults --db" scripts/reliability/faults.sh --db "$build"
run C1 "watcher overflow (${OVERFLOW_RUNS:-20} runs)" OVERFLOW_REREAD=1 -- \
    tests_tools 'WorkspaceWatcher.LostEventsEndInReconcile*' --gtest_repeat="${OVERFLOW_RUNS:-20}"
run C2 watch_limit -- tests_tools 'WorkspaceWatcher.PastTheWatchLimit*'
run C3 watcher_newdir WATCHER_RUNS="${WATCHER_RUNS:-500}" -- \
    tests_tools 'WatcherConsistency.NewFolders*'
run C4 watcher_rename WATCHER_RUNS="${WATCHER_RUNS_RENAME:-100}" -- \
    tests_tools 'WatcherConsistency.Renames*'
run C5 watcher_registry -- tests_workspace 'NoteSave.TheWatcherIgnores*:InternalWriteRegistry.*'
if [ -n "${SOAK_TSAN:-}" ]; then
    run_script TSan "ThreadSanitizer runs" scripts/reliability/tsan.sh
fi
run H1 "git canaries" -- tests_host 'HostileRepository.NoCanary*'
run H2 "git argument injection" -- tests_host 'HostileRepository.CallerArguments*'

echo
echo "| ID | Figure | Result | Time |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
