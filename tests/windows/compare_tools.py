#!/usr/bin/python3
"""Runs one piece through the Linux zoral and through zoral.exe under Wine and compares the
outputs: the WAV files sample by sample (at most TOLERANCE apart), the register tracks and the
saved states byte for byte.

  compare_tools.py --linux ZORAL --source ROOT CASE -- WINDOWS_COMMAND...

WINDOWS_COMMAND runs zoral.exe (for example tests/windows/wine.sh build-windows/zoral.exe).
Both tools run in one scratch folder with relative paths, so neither needs to know how Wine
names the other's files.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

TOLERANCE = 1e-6

# CASE: the input files (from the source tree) and the arguments after the tool; OUT stands
# for the output base name.
CASES = {
    "demo": ([], ["demo", "-o", "OUT.wav"]),
    "demo-with-state": (
        ["examples/demo.mid", "examples/demo.aystate"],
        ["render", "demo.mid", "-o", "OUT.wav", "--state", "demo.aystate", "--track", "OUT.bin",
         "--save-state", "OUT.aystate"]),
    "events-48k-block-100": (
        ["tests/windows/events.txt"],
        ["render", "events.txt", "-o", "OUT.wav", "--sample-rate", "48000", "--block", "100",
         "--track", "OUT.bin", "--save-state", "OUT.aystate"]),
}


def read_float_wav(path):
    """(sample rate, channels, samples) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, rate, channels, fmt_ok = 12, 0, 0, False
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = pos + 8
        if tag == b"fmt ":
            code, channels, rate = struct.unpack_from("<HHI", data, body)
            bits = struct.unpack_from("<H", data, body + 14)[0]
            if code == 0xFFFE and size >= 26:
                code = struct.unpack_from("<H", data, body + 24)[0]
            fmt_ok = code == 3 and bits == 32
        elif tag == b"data":
            if not fmt_ok:
                raise ValueError(f"{path}: not 32-bit float")
            count = size // 4
            return rate, channels, struct.unpack_from(f"<{count}f", data, body)
        pos = body + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        print(f"FAIL: {' '.join(command)} exited with {result.returncode}\n{result.stderr}")
        return False
    return True


def compare_wav(linux, windows):
    rate_l, ch_l, a = read_float_wav(linux)
    rate_w, ch_w, b = read_float_wav(windows)
    if (rate_l, ch_l, len(a)) != (rate_w, ch_w, len(b)):
        print(f"FAIL: Linux {rate_l} Hz x{ch_l}, {len(a)} samples; "
              f"Windows {rate_w} Hz x{ch_w}, {len(b)} samples")
        return False
    differing = 0
    worst, worst_at = 0.0, -1
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            differing += 1
            d = abs(x - y)
            if d > worst:
                worst, worst_at = d, i
    peak = max((abs(x) for x in a), default=0.0)
    print(f"{os.path.basename(windows)}: {len(a)} samples at {rate_l} Hz, peak {peak:.4f}; "
          f"{differing} differ, largest difference {worst:.3g}"
          + (f" at sample {worst_at}" if worst_at >= 0 else " (bit-identical)"))
    if peak < 0.01:
        print("FAIL: the piece is silent")
        return False
    if worst > TOLERANCE:
        print(f"FAIL: the outputs differ by more than {TOLERANCE}")
        return False
    return True


def compare_bytes(linux, windows):
    with open(linux, "rb") as f:
        a = f.read()
    with open(windows, "rb") as f:
        b = f.read()
    if a != b:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        print(f"FAIL: {os.path.basename(windows)} differs from the Linux file at byte {first} "
              f"({len(b)} and {len(a)} bytes)")
        return False
    print(f"{os.path.basename(windows)}: {len(a)} bytes, identical")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", required=True, help="the Linux zoral (empty: skip)")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("windows", nargs="+", help="the command that runs zoral.exe")
    args = parser.parse_args()

    if not args.linux:
        print("skipped: no Linux zoral given (configure with ZORAL_LINUX_TOOL)")
        sys.exit(77)
    inputs, arguments = CASES[args.case]
    # The tools run in the scratch folder: paths given here must not depend on where we are.
    linux = [os.path.abspath(args.linux)]
    windows = [os.path.abspath(a) if "/" in a else a for a in args.windows]
    with tempfile.TemporaryDirectory(prefix="zoral-compare-") as scratch:
        for path in inputs:
            shutil.copy(os.path.join(args.source, path), scratch)
        outputs = [a for a in arguments if a.startswith("OUT.")]
        ok = True
        for side, tool in (("linux", linux), ("windows", windows)):
            ok = run(tool + [a.replace("OUT", side) for a in arguments], scratch) and ok
        if not ok:
            sys.exit(1)
        for name in outputs:
            linux = os.path.join(scratch, name.replace("OUT", "linux"))
            windows = os.path.join(scratch, name.replace("OUT", "windows"))
            check = compare_wav if name.endswith(".wav") else compare_bytes
            ok = check(linux, windows) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
