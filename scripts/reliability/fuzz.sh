#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for
# SECONDS on one core of CORES (default 2-7), starting from its checked-in
# corpus. Prints one figures line per target: executions, coverage, and the
# crash, leak, timeout, OOM and slow-input artifacts it left.
#
#   scripts/reliability/fuzz.sh 60            # every target, 60 s each
#   TARGETS="note_extract" scripts/reliability/fuzz.sh 3600
#
# A new crash input goes into backend/fuzz/corpus/<target>/ (named crash-…),
# where the ordinary test build replays it (ctest -R fuzz_replay).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:?usage: fuzz.sh SECONDS}"
cores="${CORES:-2-7}"
targets="${TARGETS:-note_extract bridge_lines mcp_proxy url_metadata tokenizer path_guard catalogues search_query command_args}"
build=build/fuzz

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-O1 -g" \
        -DVELLARIS_FUZZ=ON -DVELLARIS_TESTS=OFF
fi
# shellcheck disable=SC2086
taskset -c "$cores" ninja -C "$build" -j4 $(for t in $targets; do echo "fuzz_$t"; done)

# One core each, round robin over the allowed cores.
mapfile -t core_list < <(python3 -c "
import sys
out=[]
for part in sys.argv[1].split(','):
    a,_,b=part.partition('-'); out+=range(int(a),int(b or a)+1)
print('\n'.join(map(str,out)))" "$cores")

export ASAN_OPTIONS="detect_stack_use_after_return=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
i=0
pids=()
for t in $targets; do
    work="$build/work/$t"
    artifacts="$build/artifacts/$t"
    mkdir -p "$work" "$artifacts"
    core="${core_list[$((i % ${#core_list[@]}))]}"
    taskset -c "$core" "$build/backend/fuzz/fuzz_$t" -max_len=262144 -timeout=2 -rss_limit_mb=2048 \
        -report_slow_units=1 -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "backend/fuzz/corpus/$t" >"$build/work/$t.log" 2>&1 &
    pids+=($!)
    i=$((i + 1))
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done

printf '%-14s %12s %8s %8s %8s\n' target executions coverage features artifacts
for t in $targets; do
    log="$build/work/$t.log"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo "?")
    found=$(find "$build/artifacts/$t" -type f | wc -l)
    printf '%-14s %12s %8s %8s %8s\n' "$t" "$runs" "$cov" "$ft" "$found"
done
exit "$status"
