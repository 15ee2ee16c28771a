#!/usr/bin/python3
"""Checks a Windows binary from the outside, as a host or Windows itself reads it.

  check_binary.py exports FILE NAME... [--same-address] [--dll-name NAME]
      FILE exports exactly these names (read with x86_64-w64-mingw32-objdump -p); with
      --same-address all of them at one address; with --dll-name its export directory names
      the module so.
  check_binary.py imports FILE
      FILE imports only DLLs that every Windows has (no MinGW runtime, no zlib, ...).
  check_binary.py version FILE KEY=VALUE... [--fixed A.B.C.D]
      FILE's version resource holds these strings (read with python3-pefile), and with
      --fixed that fixed file and product version.

Prints what it found; exits 1 when a check fails.
"""

import argparse
import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"

# DLLs of Windows itself that a JUCE plug-in may import: the Win32 API, COM, Winsock, the
# multimedia timer, DXGI, and the C runtime of the system (msvcrt, or the universal CRT with
# its api-ms-win-crt-* forwarders).
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll", "d3d11.dll",
    "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
    "msvcrt.dll", "ole32.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "setupapi.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "ucrtbase.dll", "user32.dll", "uxtheme.dll",
    "version.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}


def objdump(path):
    return subprocess.run([OBJDUMP, "-p", path], check=True, capture_output=True,
                          text=True).stdout


def exported(path):
    """The export directory's module name and a map of exported name to RVA."""
    text = objdump(path)
    name = re.search(r"^Name\s+\S+\s+(\S+)$", text, re.M)
    rvas = {}
    table = re.search(r"Export Address Table -- Ordinal Base (\d+)\n(.*?)\n\n", text, re.S)
    if table:
        base = int(table.group(1))
        for m in re.finditer(r"\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]+) Export RVA",
                             table.group(2)):
            rvas[int(m.group(2)) - base] = int(m.group(3), 16)
    exports = {}
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n(.*?)\n\n", text, re.S)
    if names:
        for m in re.finditer(r"\[\s*(\d+)\] (\S+)", names.group(1)):
            exports[m.group(2)] = rvas.get(int(m.group(1)))
    return (name.group(1) if name else None), exports


def check_exports(args):
    module, exports = exported(args.file)
    print(f"{args.file}: module {module}, exports "
          + ", ".join(f"{n} at {rva:#x}" if rva is not None else n
                      for n, rva in sorted(exports.items())))
    ok = True
    if sorted(exports) != sorted(args.names):
        print(f"FAIL: exports {sorted(exports)}, expected {sorted(args.names)}")
        ok = False
    if args.same_address and len({exports.get(n) for n in args.names}) != 1:
        print(f"FAIL: {', '.join(args.names)} are not at one address")
        ok = False
    if args.dll_name and module != args.dll_name:
        print(f"FAIL: the export directory names the module {module}, not {args.dll_name}")
        ok = False
    return ok


def check_imports(args):
    dlls = re.findall(r"^\s*DLL Name: (\S+)$", objdump(args.file), re.M)
    print(f"{args.file}: imports {', '.join(dlls)}")
    foreign = [d for d in dlls
               if d.lower() not in SYSTEM_DLLS and not d.lower().startswith("api-ms-win-crt-")]
    if foreign:
        print(f"FAIL: not part of Windows: {', '.join(foreign)}")
    if not dlls:
        print("FAIL: no imports found")
    return bool(dlls) and not foreign


def check_version(args):
    import pefile

    pe = pefile.PE(args.file, fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    print(f"{args.file}: {strings}")
    ok = True
    for pair in args.strings:
        key, value = pair.split("=", 1)
        if strings.get(key) != value:
            print(f"FAIL: {key} is {strings.get(key)!r}, expected {value!r}")
            ok = False
    if args.fixed:
        fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
        if not fixed:
            print("FAIL: no fixed file version")
            return False
        f = fixed[0]

        def dotted(ms, ls):
            return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

        for what, value in (("file", dotted(f.FileVersionMS, f.FileVersionLS)),
                            ("product", dotted(f.ProductVersionMS, f.ProductVersionLS))):
            print(f"{args.file}: fixed {what} version {value}")
            if value != args.fixed:
                print(f"FAIL: fixed {what} version {value}, expected {args.fixed}")
                ok = False
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="check", required=True)
    p = sub.add_parser("exports")
    p.add_argument("file")
    p.add_argument("names", nargs="+")
    p.add_argument("--same-address", action="store_true")
    p.add_argument("--dll-name")
    p.set_defaults(run=check_exports)
    p = sub.add_parser("imports")
    p.add_argument("file")
    p.set_defaults(run=check_imports)
    p = sub.add_parser("version")
    p.add_argument("file")
    p.add_argument("strings", nargs="*", metavar="KEY=VALUE")
    p.add_argument("--fixed")
    p.set_defaults(run=check_version)
    args = parser.parse_args()
    sys.exit(0 if args.run(args) else 1)


if __name__ == "__main__":
    main()
