#!/usr/bin/env bash
# Simulated power cuts on a loop-mounted ext4 (noauto_da_alloc, commit=60, so
# ext4's rename heuristic cannot hide a missing flush): one acknowledged save
# (or, with --db, one acknowledged chat record), then EXT4_IOC_SHUTDOWN with
# NOLOGFLUSH, unmount, mount again and check what is on the disk.
# Needs root and a loop device; skips with a message (exit 0) without them.
# --baseline writes the note as a shell's ">" does (no flush), to show the cut bites.
#
#   scripts/reliability/powercut.sh [--db|--baseline] [COUNT] [BUILD]   (default 200, build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
mode=note
case "${1:-}" in
--db) mode=db; shift ;;
--baseline) mode=baseline; shift ;;
esac
count="${1:-200}"
build="${2:-build/test}"
invoke="$PWD/$build/vellaris-invoke"
[ -x "$invoke" ] || { echo "powercut.sh: $invoke is missing" >&2; exit 2; }
if [ "$(id -u)" -ne 0 ] || ! losetup -f >/dev/null 2>&1 || ! command -v mkfs.ext4 >/dev/null; then
    echo "powercut.sh: skipped: needs root, a free loop device and mkfs.ext4"
    exit 0
fi
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"

work=$(mktemp -d)
image="$work/disk.img"
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
    mountpoint -q "$mnt" && umount "$mnt"
    rm -rf "$work"
}
trap cleanup EXIT
truncate -s 64M "$image"
mkfs.ext4 -q -F "$image"

# EXT4_IOC_SHUTDOWN = _IOR('X', 125, __u32); EXT4_GOING_FLAGS_NOLOGFLUSH = 2.
shutdown_fs() {
    python3 -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.ioctl(fd, 0x8004587D, struct.pack("I", 2))
os.close(fd)' "$1"
}

present=0
damaged=0
for run in $(seq 1 "$count"); do
    mount -o loop,noauto_da_alloc,commit=60 "$image" "$mnt"
    ws="$mnt/ws"
    rm -rf "$ws" "$mnt/data"
    mkdir -p "$ws" "$mnt/data"
    old="old text $run, long enough to be cut: $(head -c 3000 /dev/zero | tr '\0' o)"
    new="new text $run"
    printf '%s' "$old" >"$ws/n.md"
    sync
    if [ "$mode" = baseline ]; then
        printf '%s' "$new" >"$ws/n.md"
    elif [ "$mode" = note ]; then
        "$invoke" --data-dir "$mnt/data" save_and_extract \
            "{\"baseDir\":\"$ws\",\"id\":\"n.md\",\"markdown\":\"$new\",\"customExtensions\":[]}" \
            >/dev/null
    else
        "$invoke" --data-dir "$mnt/data" chat_history \
            "{\"request\":{\"op\":\"add\",\"workspaceId\":\"w\",\"kind\":\"chat\",\"record\":{\"id\":\"r$run\",\"title\":\"t\",\"created\":1,\"messages\":[]}}}" \
            >/dev/null
    fi
    shutdown_fs "$mnt"
    umount "$mnt"
    mount -o loop "$image" "$mnt"
    if [ "$mode" != db ]; then
        now=$(cat "$ws/n.md" 2>/dev/null || true)
        if [ "$now" = "$new" ]; then
            present=$((present + 1))
        elif [ "$now" != "$old" ]; then
            damaged=$((damaged + 1))
            echo "run $run: the note holds ${#now} bytes that are neither text"
        fi
    else
        rows=$(python3 -c '
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
ok = c.execute("PRAGMA integrity_check").fetchone()[0]
n = c.execute("SELECT count(*) FROM chat_history WHERE id=?", (sys.argv[2],)).fetchone()[0]
print(ok, n)' "$mnt/data/vellaris.sqlite" "r$run")
        if [ "$rows" = "ok 1" ]; then
            present=$((present + 1))
        else
            damaged=$((damaged + 1))
            echo "run $run: integrity and row: $rows"
        fi
    fi
    umount "$mnt"
done
if [ "$mode" = baseline ]; then
    echo "figure: A2 powercut baseline (shell > without a flush): $count cuts: $damaged empty or truncated notes; $((100 * present / count)) % of writes present"
    exit 0
elif [ "$mode" = note ]; then
    echo "figure: A2 powercut: $count simulated power cuts: $damaged empty or truncated notes; $((100 * present / count)) % of acknowledged saves present"
else
    echo "figure: B3 powercut --db: $count simulated power cuts: $((100 * present / count)) % of acknowledged commits present, $damaged unsound or missing"
fi
[ "$damaged" -eq 0 ] && [ "$present" -eq "$count" ]
