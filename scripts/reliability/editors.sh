#!/usr/bin/env bash
# Real editors and tools change a watched workspace: vim with backupcopy=yes
# and =no, sed -i, ">" truncation, cp over a note and git checkout of a branch
# with other files. After each, an index kept from the watcher's batches alone
# must equal a walk of the folder once it is quiet. Prints the N/N figure.
#
#   scripts/reliability/editors.sh [BUILD]     (default build/test)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/test}"
for tool in vim git; do
    command -v "$tool" >/dev/null || { echo "editors.sh: skipped: $tool is not installed"; exit 0; }
done
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
exec python3 - "$build/vellaris-invoke" <<'EOF'
import json, os, queue, subprocess, sys, tempfile, threading, time

invoke = sys.argv[1]
work = tempfile.mkdtemp()
ws = os.path.join(work, "ws")
os.makedirs(ws)
env = dict(os.environ, GIT_CONFIG_GLOBAL="/dev/null", GIT_CONFIG_NOSYSTEM="1")

def sh(*argv):
    subprocess.run(argv, cwd=ws, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

def write(name, text):
    with open(os.path.join(ws, name), "w") as out:
        out.write(text)

for name in ("a.md", "b.md", "c.md", "d.md", "e.md"):
    write(name, f"# {name}\nline\n")
sh("git", "init", "-q", "-b", "main")
sh("git", "-c", "user.name=t", "-c", "user.email=t@t", "add", ".")
sh("git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "one")
sh("git", "checkout", "-q", "-b", "other")
os.makedirs(os.path.join(ws, "Branch", "deep"))
write("Branch/deep/new.md", "on the branch\n")
os.remove(os.path.join(ws, "e.md"))
sh("git", "-c", "user.name=t", "-c", "user.email=t@t", "add", "-A")
sh("git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "two")
sh("git", "checkout", "-q", "main")

def walk():
    found = set()
    for folder, dirs, files in os.walk(ws):
        dirs[:] = [d for d in dirs if d != ".git"]
        for entry in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, entry), ws))
    return found

app = subprocess.Popen([invoke, "--stdio", "--data-dir", os.path.join(work, "data")],
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
lines = queue.Queue()

def read_lines():
    for text in app.stdout:
        try:
            lines.put(json.loads(text))
        except ValueError:
            print("not JSON:", text.rstrip(), file=sys.stderr)

threading.Thread(target=read_lines, daemon=True).start()
app.stdin.write(json.dumps({"id": 1, "cmd": "start_workspace_watcher",
                            "args": {"workspacePath": ws, "ignoreDotFolders": False}}) + "\n")
app.stdin.flush()
index = walk()
started = lines.get(timeout=60)
if started != {"id": 1, "ok": None}:
    sys.exit(f"editors.sh: the watcher did not start: {started}")

def below(path, folder):
    return path == folder or path.startswith(folder + "/")

def apply(event):
    global index
    kind, path = event["kind"], event["path"]
    if kind in ("create", "modify"):
        index.add(path)
    elif kind == "remove":
        index = {p for p in index if not below(p, path)}
    elif kind == "rename":
        old = event["old_path"]
        moved = {path + p[len(old):] for p in index if below(p, old)}
        index = {p for p in index if not below(p, old) and not below(p, path)} | moved | {path}
    elif kind == "reconcile":
        index = walk()

def settle(path, deadline=30):
    """Until the index equals the disk and an event named `path`."""
    disk = walk()
    seen = False
    end = time.monotonic() + deadline
    while (index != disk or not seen) and time.monotonic() < end:
        try:
            line = lines.get(timeout=0.5)
        except queue.Empty:
            continue
        if line.get("event") == "vellaris://workspace-changed":
            for event in line["payload"]["events"]:
                if not below(event["path"], ".git"):
                    apply(event)
                seen = seen or event["path"] == path
    return index == disk and seen, disk ^ index

styles = [
    ("vim backupcopy=yes", "a.md", lambda: sh("vim", "-Es", "-u", "NONE", "-c", "set backupcopy=yes",
                                      "-c", "normal Gonew line", "-c", "wq", "a.md")),
    ("vim backupcopy=no", "b.md", lambda: sh("vim", "-Es", "-u", "NONE", "-c", "set backupcopy=no",
                                     "-c", "set writebackup", "-c", "normal Gonew line",
                                     "-c", "wq", "b.md")),
    ("sed -i", "c.md", lambda: sh("sed", "-i", "s/line/changed/", "c.md")),
    ("> truncation", "d.md", lambda: sh("sh", "-c", "> d.md")),
    ("cp over", "c.md", lambda: sh("cp", "a.md", "c.md")),
    ("git checkout", "Branch/deep/new.md", lambda: sh("git", "checkout", "-q", "other")),
]
passed = 0
for name, path, edit in styles:
    edit()
    ok, differ = settle(path)
    print(("ok   " if ok else "FAIL ") + name +
          ("" if ok else f": no event for {path} or differ {sorted(differ)}"))
    passed += ok
app.stdin.close()
app.wait()
print(f"figure: C6 editors: index equals disk after quiescence in {passed}/{len(styles)} styles")
sys.exit(0 if passed == len(styles) else 1)
EOF
