#!/usr/bin/env bash
# The N-th-fault loop over the note write paths: for every system call a
# path makes on its file (strace -P follows the file's descriptors too), for
# N = 1..MAX_N and each errno, the call fails once and the check is that the
# command either answered success with the new text in place, or answered an
# error with the old file byte-exact, and left no temporary file behind.
#
#   scripts/reliability/faults.sh [BUILD] [MAX_N]     (default build/test, 3)
#
# With --db the same loop aims at the application database instead: writes
# and flushes of vellaris.sqlite and its -wal file fail while a change-log
# entry is recorded. The check: an error answer, or success with the entry
# readable afterwards; integrity_check ok and every earlier entry present.
#
#   scripts/reliability/faults.sh --db [BUILD] [MAX_N]
set -euo pipefail
cd "$(dirname "$0")/../.."
db_mode=0
if [ "${1:-}" = --db ]; then
    db_mode=1
    shift
fi
build="${1:-build/test}"
max_n="${2:-3}"
invoke="$build/vellaris-invoke"
command -v strace >/dev/null || { echo "faults.sh: strace is not installed" >&2; exit 2; }
[ -x "$invoke" ] || { echo "faults.sh: $invoke is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
ws="$work/ws"

if [ "$db_mode" -eq 1 ]; then
    command -v sqlite3 >/dev/null || { echo "faults.sh: sqlite3 is not installed" >&2; exit 2; }
    entry() {
        printf '{"workspaceId":"w","change":{"id":"%s","chatId":"c","createdAt":%s,"kind":"create-note","path":"a.md","nextContent":"%s"}}' \
            "$1" "$(($(date +%s) * 1000))" "$(head -c 20000 /dev/zero | tr '\0' x)"
    }
    cases=0 errors_seen=0 unsound=0 lost=0 silent=0
    for file in vellaris.sqlite vellaris.sqlite-wal; do
        for sc in pwrite64 fsync fdatasync ftruncate; do
            for n in $(seq 1 "$max_n"); do
                for err in EIO ENOSPC; do
                    rm -rf "$work/data"
                    mkdir -p "$work/data"
                    for id in kept1 kept2; do
                        "$invoke" --data-dir "$work/data" record_agent_change "$(entry "$id")" >/dev/null
                    done
                    strace -f -qq -o /dev/null -P "$work/data/$file" -e trace="$sc" \
                        -e inject="$sc:error=$err:when=$n" \
                        "$invoke" --data-dir "$work/data" record_agent_change "$(entry new)" \
                        >/dev/null 2>&1 && status=0 || status=$?
                    cases=$((cases + 1))
                    [ "$status" -eq 0 ] || errors_seen=$((errors_seen + 1))
                    check=$(sqlite3 "$work/data/vellaris.sqlite" 'PRAGMA integrity_check' 2>&1 || true)
                    if [ "$check" != ok ]; then
                        unsound=$((unsound + 1))
                        echo "integrity: $file $sc#$n $err: $check"
                    fi
                    for id in kept1 kept2; do
                        if ! "$invoke" --data-dir "$work/data" get_agent_change \
                            "{\"workspaceId\":\"w\",\"id\":\"$id\"}" 2>/dev/null | grep -q "\"id\":\"$id\""; then
                            lost=$((lost + 1))
                            echo "lost: $id after $file $sc#$n $err"
                        fi
                    done
                    if [ "$status" -eq 0 ] && ! "$invoke" --data-dir "$work/data" get_agent_change \
                        '{"workspaceId":"w","id":"new"}' 2>/dev/null | grep -q '"id":"new"'; then
                        silent=$((silent + 1))
                        echo "silent success: $file $sc#$n $err"
                    fi
                done
            done
        done
    done
    echo "figure: B5 faults --db: $cases cases (2 files x 4 calls x N=1..$max_n x 2 errnos), $errors_seen answered an error, $unsound integrity failures, $lost acknowledged entries lost, $silent silent successes"
    [ "$unsound" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$silent" -eq 0 ]
    exit
fi

old=$'# old\nthe text before the save, longer than the new one\n'
new=$'# new\n'

# write path | file the faults aim at | command | json arguments | file expected after success
write_paths=(
    "save|n.md|save_and_extract|{\"baseDir\":\"WS\",\"id\":\"n.md\",\"markdown\":\"# new\\n\",\"customExtensions\":[]}|n.md"
    "create|c.md|create_note_with_content|{\"baseDir\":\"WS\",\"id\":\"c.md\",\"markdown\":\"# new\\n\",\"customExtensions\":[]}|c.md"
    "duplicate|n.md|duplicate_file|{\"baseDir\":\"WS\",\"id\":\"n.md\"}|"
)
syscalls=(openat read write pwrite64 fallocate ftruncate fsync fdatasync close fchmod rename renameat2)
errnos=(ENOSPC EIO EDQUOT)

cases=0
damaged=0
silent=0
stray=0
errors_seen=0
for entry in "${write_paths[@]}"; do
    IFS='|' read -r name target cmd args success_file <<<"$entry"
    args=${args//WS/$ws}
    for sc in "${syscalls[@]}"; do
        for n in $(seq 1 "$max_n"); do
            for err in "${errnos[@]}"; do
                rm -rf "$ws" "$work/data"
                mkdir -p "$ws" "$work/data"
                printf '%s' "$old" >"$ws/n.md"
                answer=$(strace -f -qq -o /dev/null -P "$ws/$target" -e trace="$sc" \
                    -e inject="$sc:error=$err:when=$n" \
                    "$invoke" --data-dir "$work/data" "$cmd" "$args" 2>&1) && status=0 || status=$?
                cases=$((cases + 1))
                # The note itself: the old text, or the new one after a successful save.
                expected="$old."
                [ "$name" = save ] && [ "$status" -eq 0 ] && expected="$new."
                if [ "$(cat "$ws/n.md" 2>/dev/null; echo .)" != "$expected" ]; then
                    if [ "$status" -eq 0 ]; then
                        silent=$((silent + 1))
                        echo "silent success: $name $sc#$n $err: $answer"
                    else
                        damaged=$((damaged + 1))
                        echo "damaged: $name $sc#$n $err: $answer"
                    fi
                fi
                if [ "$status" -eq 0 ] && [ -n "$success_file" ] && [ "$success_file" != n.md ] &&
                    [ "$(cat "$ws/$success_file" 2>/dev/null; echo .)" != "$new." ]; then
                    silent=$((silent + 1))
                    echo "silent success: $name $sc#$n $err: $answer"
                fi
                if [ "$status" -ne 0 ] && [ "$name" = create ] && [ -e "$ws/c.md" ]; then
                    damaged=$((damaged + 1))
                    echo "partial file left: $name $sc#$n $err: $answer"
                fi
                [ "$status" -eq 0 ] || errors_seen=$((errors_seen + 1))
                left=$(find "$ws" -name '.*' -type f | wc -l)
                if [ "$left" -ne 0 ]; then
                    stray=$((stray + 1))
                    echo "temporary file left: $name $sc#$n $err: $(find "$ws" -name '.*' -type f)"
                fi
            done
        done
    done
done
echo "figure: A3 faults: $cases cases (${#write_paths[@]} write paths x ${#syscalls[@]} calls x N=1..$max_n x ${#errnos[@]} errnos), $errors_seen answered an error, $damaged originals damaged, $silent silent successes, $stray temporary files left"
[ "$damaged" -eq 0 ] && [ "$silent" -eq 0 ] && [ "$stray" -eq 0 ]
