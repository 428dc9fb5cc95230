#!/usr/bin/python3
"""Checks the export table of Brackwell, and for the DLL also its imports.

    check_exports.py windows OBJDUMP Brackwell.dll
    check_exports.py linux NM libBrackwell.so

The DLL must export exactly GetBrackwellType, by name at ordinal 1, and import from system DLLs
only (no C++ runtime, libgcc or winpthread DLL). The shared object must define exactly one
dynamic symbol, the function GetBrackwellType.
"""
import re
import subprocess
import sys

EXPORT_NAME = "GetBrackwellType"
# The system DLLs that a static mingw-w64 build may import from.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "ucrtbase.dll"}


def system_dll(name):
    lower = name.lower()
    return lower in SYSTEM_DLLS or re.fullmatch(r"api-ms-win-[a-z0-9-]+\.dll", lower) is not None


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=60).stdout


def section(lines, title):
    """The lines after the line that starts with `title`, up to the next blank line."""
    for index, line in enumerate(lines):
        if line.strip().startswith(title):
            out = []
            for following in lines[index + 1:]:
                if not following.strip():
                    break
                out.append(following)
            return out
    return None


def check_windows(objdump, library):
    text = run(objdump, "-p", library)
    lines = text.splitlines()
    failures = []

    base_match = re.search(r"^Ordinal Base\s+(\d+)", text, re.MULTILINE)
    address_table = section(lines, "Export Address Table --")
    name_table = section(lines, "[Ordinal/Name Pointer] Table")
    if base_match is None or address_table is None or name_table is None:
        return ["no export table found"]
    base = int(base_match.group(1))

    addresses = [line for line in address_table if re.match(r"\s*\[\s*\d+\]", line)]
    if len(addresses) != 1:
        failures.append(f"expected one export address, found {len(addresses)}: {addresses}")
    names = []
    for line in name_table:
        match = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if match:
            names.append((int(match.group(1)) + base, match.group(2)))
    if names != [(1, EXPORT_NAME)]:
        failures.append(f"expected [(1, {EXPORT_NAME!r})] as (ordinal, name) exports, found {names}")

    dll_name = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)", text, re.MULTILINE)
    if dll_name is None or dll_name.group(1) != "Brackwell.dll":
        failures.append(f"export directory names the library {dll_name.group(1) if dll_name else None!r}")

    imports = re.findall(r"DLL Name:\s*(\S+)", text)
    if not imports:
        failures.append("no import found at all: the listing was not understood")
    foreign = [name for name in imports if not system_dll(name)]
    if foreign:
        failures.append(f"imports from DLLs that are not the system's: {foreign}")
    return failures


def check_linux(nm, library):
    symbols = []
    for line in run(nm, "-D", "--defined-only", library).splitlines():
        fields = line.split()
        if len(fields) >= 2:
            symbols.append((fields[-2], fields[-1]))
    if symbols != [("T", EXPORT_NAME)]:
        return [f"expected exactly [('T', {EXPORT_NAME!r})] as defined dynamic symbols, found {symbols}"]
    return []


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("windows", "linux"):
        print(__doc__, file=sys.stderr)
        return 2
    platform, tool, library = sys.argv[1:]
    failures = check_windows(tool, library) if platform == "windows" else check_linux(tool, library)
    for failure in failures:
        print(f"{library}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{library}: exports and imports as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
