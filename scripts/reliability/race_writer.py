#!/usr/bin/env python3
"""An outside writer rewrites a note every 1-5 ms, numbering each text, while
the app saves it with the text it last read as the expected content. An
outside write is silently overwritten when a save answered success, the file
then held the app's text, and that write had finished before the save's
answer without the save having read it. Prints the figures line.

    scripts/reliability/race_writer.py [--saves N] [--style inplace|rename] [--build DIR]
"""
import argparse
import json
import os
import random
import subprocess
import tempfile
import threading
import time


def outside_writer(note, style, stop, log):
    number = 0
    while not stop.is_set():
        number += 1
        text = f"outside {number}\n"
        if style == "inplace":  # an editor writing over the file (backupcopy=yes)
            with open(note, "r+") as out:
                out.seek(0)
                out.write(text)
                out.truncate()
        else:  # a temporary file renamed over it (backupcopy=no, sed -i)
            temp = note + f".out{number}"
            with open(temp, "w") as out:
                out.write(text)
            os.rename(temp, note)
        log.append((number, time.monotonic()))
        time.sleep(random.uniform(0.001, 0.005))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--saves", type=int, default=10000)
    parser.add_argument("--style", choices=["inplace", "rename"], default="inplace")
    parser.add_argument("--build", default="build/test")
    args = parser.parse_args()
    invoke = os.path.join(args.build, "vellaris-invoke")
    with tempfile.TemporaryDirectory() as work:
        ws = os.path.join(work, "ws")
        os.makedirs(ws)
        note = os.path.join(ws, "n.md")
        with open(note, "w") as out:
            out.write("outside 0\n")
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=0"))
        app = subprocess.Popen([invoke, "--stdio", "--data-dir", os.path.join(work, "data")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        stop = threading.Event()
        log = []
        writer = threading.Thread(target=outside_writer, args=(note, args.style, stop, log))
        writer.start()
        saved = refused = overwritten = other = 0
        accounted = 0  # outside writes up to this one were read, replaced or refused over
        for save in range(args.saves):
            try:
                with open(note) as current:
                    expected = current.read()
            except FileNotFoundError:
                continue
            if not expected.endswith("\n"):
                continue  # caught the outside writer mid-write
            text = f"app {save}\n"
            request = {"id": save, "cmd": "save_and_extract",
                       "args": {"baseDir": ws, "id": "n.md", "markdown": text,
                                "customExtensions": [], "expectedCurrentContent": expected}}
            app.stdin.write(json.dumps(request) + "\n")
            app.stdin.flush()
            while True:
                line = json.loads(app.stdout.readline())
                if line.get("id") == save:
                    break
            before_check = time.monotonic()
            with open(note) as current:
                after = current.read()
            finished = [n for n, at in list(log) if at < before_check]
            # The writer logs a write just after it, so the app may read it first.
            read_number = int(expected.split()[1]) if expected.startswith("outside") else 0
            if "ok" in line:
                saved += 1
                if after == text:
                    lost = [n for n in finished if n > max(read_number, accounted)]
                    overwritten += len(lost)
            elif "the note changed" in json.dumps(line.get("err")):
                refused += 1
            else:
                other += 1
            accounted = max([accounted, read_number] + finished)
        stop.set()
        writer.join()
        app.stdin.close()
        app.wait()
        print(f"figure: A6 race_writer {args.style}: {args.saves} racing saves, {saved} saved, "
              f"{refused} refused as changed, {other} other errors, "
              f"{overwritten} outside edits silently overwritten")
        return 1 if overwritten else 0


if __name__ == "__main__":
    raise SystemExit(main())
