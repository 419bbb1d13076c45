#!/usr/bin/env bash
# Runs each note and catalogue write command once under strace and checks the
# order of its system calls: a temporary file is flushed before it is renamed
# into place and its folder flushed after; a new file is flushed with its
# folder; an existing note is never opened with O_TRUNC and is flushed before
# the command answers. Prints one line per write path and the N/N figure.
#
#   scripts/reliability/syscall_order.sh [BUILD]     (default build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/test}"
invoke="$build/vellaris-invoke"
command -v strace >/dev/null || { echo "syscall_order.sh: strace is not installed" >&2; exit 2; }
[ -x "$invoke" ] || { echo "syscall_order.sh: $invoke is missing" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
ws="$work/ws"
mkdir -p "$ws" "$work/data"
printf '# old\ntext that is longer than the new one\n' >"$ws/n.md"
printf 'see @Other here\n' >"$ws/m.md"
printf '# other\n' >"$ws/Other.md"

# name|command|json arguments
paths=(
    "save|save_and_extract|{\"baseDir\":\"$ws\",\"id\":\"n.md\",\"markdown\":\"# new\\n\",\"customExtensions\":[]}"
    "create|create_note_with_content|{\"baseDir\":\"$ws\",\"id\":\"c.md\",\"markdown\":\"made\\n\",\"customExtensions\":[]}"
    "duplicate|duplicate_file|{\"baseDir\":\"$ws\",\"id\":\"n.md\"}"
    "properties catalogue|initialize_default_properties|{\"workspacePath\":\"$ws\"}"
    "mention conversion|convert_mention_to_link|{\"sourceId\":\"m.md\",\"targetId\":\"Other.md\",\"line\":1,\"col\":4,\"length\":6,\"expectedText\":\"@Other\",\"workspaceRoot\":\"$ws\"}"
    "skill file|write_skill|{\"workspacePath\":\"$ws\",\"skill\":{\"id\":\"s\",\"name\":\"S\",\"description\":\"d\",\"filename\":\"s.md\",\"content\":\"hi\"}}"
    "skill file again|write_skill|{\"workspacePath\":\"$ws\",\"skill\":{\"id\":\"s\",\"name\":\"S\",\"description\":\"d\",\"filename\":\"s.md\",\"content\":\"changed\"}}"
    "config.json|set_folder_config|{\"folderPath\":\"$ws\",\"config\":{\"pinned\":true}}"
    "config.json again|set_folder_config|{\"folderPath\":\"$ws\",\"config\":{\"pinned\":false}}"
    ".gitignore|update_git_ignore|{\"path\":\"$ws\",\"content\":\"x\\n\"}"
    ".gitignore again|update_git_ignore|{\"path\":\"$ws\",\"content\":\"y\\n\"}"
    "image|store_image_to_workspace|{\"path\":\"$ws\",\"image\":[137,80,78,71],\"name\":\"pic\",\"extension\":\"png\"}"
)

compliant=0
total=0
for entry in "${paths[@]}"; do
    IFS='|' read -r name cmd args <<<"$entry"
    total=$((total + 1))
    trace="$work/trace-$total"
    find "$ws" -type f >"$work/before-$total"
    if ! strace -f -y -qq -o "$trace" \
        -e trace=open,openat,rename,renameat,renameat2,fsync,fdatasync,ftruncate \
        "$invoke" --data-dir "$work/data" "$cmd" "$args" >"$work/answer-$total" 2>&1; then
        echo "FAIL $name: the command failed: $(cat "$work/answer-$total")"
        continue
    fi
    if python3 - "$trace" "$ws" "$work/before-$total" "$name" <<'EOF'; then
import os, re, sys
trace, ws, before_file, name = sys.argv[1:]
ws = os.path.realpath(ws)
existing = {os.path.realpath(l.strip()) for l in open(before_file) if l.strip()}
call = re.compile(r'^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+)')
fdpath = re.compile(r'^(-?\d+)<(.*)>$')
events = []
for line in open(trace):
    m = call.match(line)
    if not m or int(m.group(3)) < 0:
        continue
    events.append((m.group(1), m.group(2), int(m.group(3))))

def inside(p):
    return p == ws or p.startswith(ws + "/")

def synced_path(args):
    m = fdpath.match(args.split(",")[0].strip())
    return m.group(2) if m else None

problems = []
for i, (sc, args, res) in enumerate(events):
    if sc in ("open", "openat"):
        path = re.search(r'"([^"]*)"', args).group(1)
        path = os.path.realpath(path)
        if not inside(path):
            continue
        if "O_TRUNC" in args and path in existing:
            problems.append(f"existing {path} opened with O_TRUNC")
        if "O_CREAT" in args and "O_EXCL" in args and not os.path.basename(path).startswith("."):
            later = [synced_path(a) for s, a, _ in events[i + 1:] if s in ("fsync", "fdatasync")]
            if path not in later:
                problems.append(f"new {path} never flushed")
            if os.path.dirname(path) not in later:
                problems.append(f"folder of new {path} never flushed")
        if "O_RDWR" in args and path in existing and "O_CREAT" not in args:
            later = [synced_path(a) for s, a, _ in events[i + 1:] if s in ("fsync", "fdatasync")]
            if path not in later:
                problems.append(f"overwritten {path} never flushed")
    if sc in ("rename", "renameat", "renameat2"):
        names = [os.path.realpath(p) for p in re.findall(r'"([^"]*)"', args)]
        if len(names) < 2 or not inside(names[1]):
            continue
        source, target = names[0], names[1]
        earlier = [synced_path(a) for s, a, _ in events[:i] if s in ("fsync", "fdatasync")]
        later = [synced_path(a) for s, a, _ in events[i + 1:] if s in ("fsync", "fdatasync")]
        if source not in earlier:
            problems.append(f"{source} renamed before it was flushed")
        if os.path.dirname(target) not in later:
            problems.append(f"folder of {target} not flushed after the rename")
for p in problems:
    print(f"  {name}: {p}")
sys.exit(1 if problems else 0)
EOF
        echo "ok   $name"
        compliant=$((compliant + 1))
    else
        echo "FAIL $name"
    fi
done
echo "figure: A7 syscall_order: $compliant/$total write paths compliant"
[ "$compliant" -eq "$total" ]
