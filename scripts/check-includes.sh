#!/usr/bin/env bash
# Fails when an #include "…" under backend/src reaches a folder that comes
# later in backend/layers.txt than the including file's own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t layers < <(grep -v '^\s*\(#\|$\)' backend/layers.txt)
declare -A rank
for i in "${!layers[@]}"; do
    rank[${layers[$i]}]=$i
done
status=0
while IFS= read -r file; do
    own=${file#backend/src/}
    own=${own%%/*}
    if [[ -z ${rank[$own]+x} ]]; then
        echo "$file: folder $own is not in backend/layers.txt"
        status=1
        continue
    fi
    while IFS= read -r included; do
        target=${included%%/*}
        [[ $included == */* ]] || continue
        if [[ -z ${rank[$target]+x} ]]; then
            echo "$file: includes \"$included\" from a folder not in backend/layers.txt"
            status=1
        elif ((rank[$target] > rank[$own])); then
            echo "$file: $own may not include \"$included\""
            status=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- 'backend/src/*.cpp' 'backend/src/*.hpp')
if ((status == 0)); then
    echo "includes follow backend/layers.txt"
fi
exit $status
