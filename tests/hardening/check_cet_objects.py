#!/usr/bin/python3
"""Checks that every object file that the build compiles under the given folders was compiled
with control-flow protection: each carries the x86 IBT and SHSTK feature note. The linked
binaries are marked by the linker whatever their inputs say, so this is where a missing
-fcf-protection shows. The objects are those the compilation database names, so that a stale
object of a source that has since moved or gone does not count.

    check_cet_objects.py READELF COMPILE_COMMANDS FOLDER...
"""
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

import findings

FEATURE_NOTE = re.compile(r"^\s+Properties: x86 feature: IBT, SHSTK", re.MULTILINE)


def compiled_objects(compile_commands):
    """The object file of each entry of the compilation database, as an absolute path."""
    with open(compile_commands, encoding="utf-8") as database:
        entries = json.load(database)
    for entry in entries:
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        if "-o" in arguments:
            output = arguments[arguments.index("-o") + 1]
            yield pathlib.Path(os.path.normpath(os.path.join(entry["directory"], output)))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    readelf, compile_commands, folders = (sys.argv[1], sys.argv[2],
                                         [pathlib.Path(os.path.abspath(f)) for f in sys.argv[3:]])
    objects = sorted(path for path in compiled_objects(compile_commands)
                     if any(path.is_relative_to(folder) for folder in folders))
    if not objects:
        sys.exit(f"no object file under {folders}")
    unmarked = []
    for path in objects:
        notes = subprocess.run([readelf, "-n", str(path)], check=True, capture_output=True, text=True,
                               timeout=60).stdout
        if not FEATURE_NOTE.search(notes):
            unmarked.append(str(path))
    return findings.report(
        [f"{path}: no IBT/SHSTK note, compiled without control-flow protection" for path in unmarked],
        f"{len(objects)} objects, all with control-flow protection")


if __name__ == "__main__":
    sys.exit(main())
