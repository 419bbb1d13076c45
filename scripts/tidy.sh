#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over the back end.
#   scripts/tidy.sh BUILD_DIR          the C++ files changed against main (a
#                                      whole-tree run takes far longer than the
#                                      rest of the suite on two cores)
#   VELLARIS_TIDY_ALL=1 scripts/tidy.sh BUILD_DIR   every file
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy.sh BUILD_DIR}
jobs=${VELLARIS_TIDY_JOBS:-$(nproc)}
root=$PWD
if [[ ${VELLARIS_TIDY_ALL:-0} == 1 ]]; then
    pattern="$root/backend/(src|tools|tests)/.*\\.cpp$"
else
    base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
    mapfile -t changed < <(
        { git diff --name-only "$base" -- 'backend/*.cpp' 'backend/*.hpp'
          git ls-files -o --exclude-standard -- 'backend/*.cpp' 'backend/*.hpp'; } | sort -u)
    # A changed header is checked through the sources of its own folder.
    sources=()
    for file in "${changed[@]}"; do
        # The same folders as a whole-tree run (benchmarks follow their library's idioms).
        [[ -e $file && $file =~ ^backend/(src|tools|tests)/ ]] || continue
        if [[ $file == *.cpp ]]; then
            sources+=("$file")
        else
            while IFS= read -r source; do
                sources+=("$source")
            done < <(git ls-files -- "$(dirname "$file")/*.cpp")
        fi
    done
    if ((${#sources[@]} == 0)); then
        echo "clang-tidy: no C++ file changed against main"
        exit 0
    fi
    mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)
    pattern="$(printf '%s|' "${sources[@]/#/$root/}")"
    pattern="^(${pattern%|})$"
fi
run-clang-tidy -quiet -p "$build" -j "$jobs" "$pattern" > "$build/clang-tidy.log" 2>&1 || {
    sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E "(warning|error): " | sort -u
    echo "clang-tidy found problems (full output: $build/clang-tidy.log)"
    exit 1
}
echo "clang-tidy: clean"
