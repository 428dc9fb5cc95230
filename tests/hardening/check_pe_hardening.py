#!/usr/bin/python3
"""Checks that a Windows image of the build asks for ASLR (also above 4 GiB) and DEP, and with
--stack-guard that the stack protector's guard and failure handler are linked in.

    check_pe_hardening.py OBJDUMP NM IMAGE [--stack-guard]
"""
import subprocess
import sys

REQUIRED_CHARACTERISTICS = ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT")
STACK_GUARD_SYMBOLS = ("__stack_chk_guard", "__stack_chk_fail")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=60).stdout


def dll_characteristics(listing):
    """The flag names objdump prints under the DllCharacteristics line of the optional header."""
    lines = listing.splitlines()
    for index, line in enumerate(lines):
        if line.startswith("DllCharacteristics"):
            flags = []
            for following in lines[index + 1:]:
                if not following.startswith("\t\t"):
                    break
                flags.append(following.strip())
            return flags
    return None


def main():
    arguments = sys.argv[1:]
    want_stack_guard = "--stack-guard" in arguments
    arguments = [argument for argument in arguments if argument != "--stack-guard"]
    if len(arguments) != 3:
        sys.exit(__doc__)
    objdump, nm, image = arguments

    failures = []
    flags = dll_characteristics(run(objdump, "-p", image))
    if flags is None:
        failures.append("no DllCharacteristics in the listing")
    else:
        failures += [f"{flag} is not set (flags: {flags})" for flag in REQUIRED_CHARACTERISTICS if flag not in flags]
    if want_stack_guard:
        symbols = {line.split()[-1] for line in run(nm, image).splitlines() if line.split()}
        failures += [f"no {symbol}: the stack protector is not linked in"
                     for symbol in STACK_GUARD_SYMBOLS if symbol not in symbols]

    for failure in failures:
        print(f"{image}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{image}: {', '.join(flags)}" + (", stack guard" if want_stack_guard else ""))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
