#!/usr/bin/python3
"""Checks that every object file under the given folders was compiled with control-flow
protection: each carries the x86 IBT and SHSTK feature note. The linked binaries are marked by
the linker whatever their inputs say, so this is where a missing -fcf-protection shows.

    check_cet_objects.py READELF FOLDER...
"""
import pathlib
import re
import subprocess
import sys

FEATURE_NOTE = re.compile(r"^\s+Properties: x86 feature: IBT, SHSTK", re.MULTILINE)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    readelf, folders = sys.argv[1], sys.argv[2:]
    objects = sorted(path for folder in folders for path in pathlib.Path(folder).rglob("*.o"))
    if not objects:
        sys.exit(f"no object file under {folders}")
    unmarked = []
    for path in objects:
        notes = subprocess.run([readelf, "-n", str(path)], check=True, capture_output=True, text=True,
                               timeout=60).stdout
        if not FEATURE_NOTE.search(notes):
            unmarked.append(str(path))
    for path in unmarked:
        print(f"{path}: no IBT/SHSTK note, compiled without control-flow protection", file=sys.stderr)
    if not unmarked:
        print(f"{len(objects)} objects, all with control-flow protection")
    return 1 if unmarked else 0


if __name__ == "__main__":
    sys.exit(main())
