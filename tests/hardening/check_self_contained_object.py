#!/usr/bin/python3
"""Checks that object files call nothing outside themselves: each refers to no symbol that it does
not define, and defines none weakly (a weak or shared inline copy may be replaced at link time by
another object's, built with instrumentation). The code of the launch's children must be so.

    check_self_contained_object.py NM OBJECT...
"""
import subprocess
import sys

import findings

# nm's letters for undefined symbols and for weak definitions.
OUTSIDE = {"U": "refers to", "w": "refers weakly to", "v": "refers weakly to", "W": "defines weakly",
           "V": "defines weakly", "u": "defines as shared"}


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    nm, objects = sys.argv[1], sys.argv[2:]
    faults = []
    for path in objects:
        listing = subprocess.run([nm, "--format=posix", path], check=True, capture_output=True, text=True,
                                 timeout=60).stdout
        for line in listing.splitlines():
            words = line.split()
            if len(words) >= 2 and words[1] in OUTSIDE:
                faults.append(f"{path}: {OUTSIDE[words[1]]} {words[0]}")
    return findings.report(faults, f"{len(objects)} object(s), each calling nothing outside itself")


if __name__ == "__main__":
    sys.exit(main())
