#!/usr/bin/python3
"""Checks that a Windows program of the build imports from system DLLs only, so that it runs
without any C++ runtime, libgcc or winpthread DLL beside it.

    check_imports.py OBJDUMP PROGRAM.exe
"""
import re
import subprocess
import sys

# DLLs that every Windows installation has.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "ucrtbase.dll", "advapi32.dll", "winhttp.dll",
               "normaliz.dll", "user32.dll", "shell32.dll", "ws2_32.dll", "bcrypt.dll", "crypt32.dll"}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    objdump, program = sys.argv[1:]
    listing = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True,
                             timeout=60).stdout
    imports = re.findall(r"DLL Name:\s*(\S+)", listing)
    foreign = [name for name in imports
               if name.lower() not in SYSTEM_DLLS and not re.fullmatch(r"api-ms-win-[a-z0-9-]+\.dll", name.lower())]
    if not imports:
        sys.exit("no import found: the listing was not understood")
    if foreign:
        sys.exit(f"{program} imports from DLLs that are not the system's: {foreign}")
    print("imports:", ", ".join(imports))


if __name__ == "__main__":
    main()
