#!/usr/bin/env python3
"""Applies one-line faults from a list, one at a time, rebuilds, runs the named ctest labels and
reports the faults that no test noticed (the survivors). Not part of CI: a survivor is a
missing test, and what to do about it is a developer's call.

    scripts/mutate.py scripts/mutations/core.txt [--build build] [--only N[,N...]] [-j 8]

A list file holds one fault per line, fields separated by " | ":

    FILE | ORIGINAL | REPLACEMENT [| TARGETS [| LABELS]]

ORIGINAL is an exact piece of one line of FILE (relative to the repository root) and must occur
exactly once in the file; REPLACEMENT takes its place. TARGETS (space-separated build targets)
and LABELS (a ctest label regex) default to the values of the last "targets:" and "labels:"
lines above the fault. Blank lines and lines starting with "#" are skipped.

Each fault's file is restored afterwards, also when the script is interrupted (Ctrl-C or
SIGTERM). A fault whose build fails counts as killed by the compiler and is reported as such.
A fault whose ORIGINAL no longer occurs exactly once is reported as stale; any stale fault or
survivor makes the exit status 1.
"""
import argparse
import pathlib
import signal
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parent.parent


def parse(list_file):
    faults = []
    targets, labels = "all", "."
    for number, line in enumerate(list_file.read_text().splitlines(), 1):
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        if text.startswith("targets:"):
            targets = text[len("targets:"):].strip()
            continue
        if text.startswith("labels:"):
            labels = text[len("labels:"):].strip()
            continue
        fields = [f.strip() for f in line.split(" | ")]
        if len(fields) < 3:
            sys.exit(f"{list_file}:{number}: expected FILE | ORIGINAL | REPLACEMENT")
        faults.append({
            "line": number,
            "file": fields[0],
            "original": fields[1],
            "replacement": fields[2],
            "targets": fields[3] if len(fields) > 3 and fields[3] else targets,
            "labels": fields[4] if len(fields) > 4 and fields[4] else labels,
        })
    return faults


def run(command, log):
    result = subprocess.run(command, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    log.write(f"$ {' '.join(command)}\n{result.stdout}\n")
    return result.returncode == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("list", type=pathlib.Path)
    parser.add_argument("--build", default="build")
    parser.add_argument("--only", default="", help="list-file line numbers to run")
    parser.add_argument("-j", "--jobs", default="8")
    args = parser.parse_args()

    faults = parse(args.list)
    if args.only:
        wanted = {int(n) for n in args.only.split(",")}
        faults = [f for f in faults if f["line"] in wanted]

    # SIGTERM unwinds like Ctrl-C, so that the `finally` below restores the mutated file.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    log_path = root / args.build / "mutate.log"
    survivors = []
    stale = []
    with open(log_path, "w") as log:
        for fault in faults:
            path = root / fault["file"]
            original_text = path.read_text()
            count = original_text.count(fault["original"])
            where = f"{args.list}:{fault['line']}"
            if count != 1:
                print(f"{where}: STALE: ORIGINAL occurs {count} times in {fault['file']}")
                stale.append(fault)
                continue
            try:
                path.write_text(original_text.replace(fault["original"], fault["replacement"]))
                built = run(["cmake", "--build", args.build, "-j", args.jobs, "--target",
                             *fault["targets"].split()], log)
                if not built:
                    verdict = "killed (does not build)"
                elif run(["ctest", "--test-dir", args.build, "-j", args.jobs, "-L",
                          fault["labels"], "--timeout", "300", "--stop-on-failure"], log):
                    verdict = "SURVIVED"
                    survivors.append(fault)
                else:
                    verdict = "killed"
            finally:
                path.write_text(original_text)
            print(f"{where}: {verdict}: {fault['file']}: {fault['original']!r} -> "
                  f"{fault['replacement']!r}", flush=True)
        # Leave the build matching the sources again.
        run(["cmake", "--build", args.build, "-j", args.jobs], log)

    tried = len(faults) - len(stale)
    print(f"{tried - len(survivors)} of {tried} killed, {len(stale)} stale; log in {log_path}")
    return 1 if survivors or stale else 0


if __name__ == "__main__":
    sys.exit(main())
