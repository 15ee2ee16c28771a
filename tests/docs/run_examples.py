#!/usr/bin/env python3
"""Runs the shell examples of README.md, docs/*.md and bench/README.md as written.

    run_examples.py SOURCE_DIR BUILD_DIR

Every ```sh block runs with bash -e in a scratch folder that looks like a checkout after a
build: `build` and `examples` are the real ones, `zoral` is on PATH, and the files the
examples name exist (`song.mid` is the bundled demo piece, `track.bin` its register track).
A block that cannot run here (it installs into the system, takes minutes, or is the suite
itself) is preceded by a line

    <!-- docs-test: not run (who runs it, or why not) -->

and is listed, not run. A block that fails fails the test; a page without ```sh blocks has
nothing to run and passes.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

marker = re.compile(r"<!--\s*docs-test:\s*not run\s*\((.+)\)\s*-->")


def blocks(page):
    lines = page.read_text().splitlines()
    k = 0
    while k < len(lines):
        if lines[k].strip() == "```sh":
            start = k
            k += 1
            body = []
            while k < len(lines) and lines[k].strip() != "```":
                body.append(lines[k])
                k += 1
            before = next((lines[j] for j in range(start - 1, -1, -1) if lines[j].strip()), "")
            reason = marker.search(before)
            yield start + 1, "\n".join(body), reason.group(1) if reason else None
        k += 1


def main():
    source, build = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    pages = [source / "README.md", source / "bench" / "README.md"]
    pages += sorted((source / "docs").glob("*.md"))
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zoral-docs-") as scratch:
        work = pathlib.Path(scratch)
        (work / "build").symlink_to(build.resolve())
        (work / "examples").symlink_to((source / "examples").resolve())
        shutil.copy(source / "examples" / "demo.mid", work / "song.mid")
        subprocess.run([str(build / "zoral"), "demo", "-o", str(work / "setup.wav"), "--track",
                        str(work / "track.bin")], check=True, capture_output=True)
        env = {"PATH": f"{build.resolve()}:/usr/bin:/bin", "HOME": str(work)}
        for page in pages:
            name = page.relative_to(source)
            for line, body, reason in blocks(page):
                if reason is not None:
                    print(f"{name}:{line}: not run: {reason}")
                    continue
                result = subprocess.run(["bash", "-e", "-c", body], cwd=work, env=env,
                                        capture_output=True, text=True, timeout=300)
                if result.returncode != 0:
                    failures += 1
                    print(f"{name}:{line}: FAILED (status {result.returncode})\n{body}\n"
                          f"{result.stdout}{result.stderr}")
                else:
                    print(f"{name}:{line}: ran")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
