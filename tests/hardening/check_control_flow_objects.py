#!/usr/bin/python3
"""Checks that every object file that the build compiles under the given folders was compiled
with the processor's control-flow protection: each carries its feature note, on x86 IBT and
SHSTK (-fcf-protection), on 64-bit ARM BTI and PAC (-mbranch-protection=standard). The linked
binaries are marked by the linker whatever their inputs say, so this is where a missing option
shows. The objects are those the compilation database names, so that a stale object of a source
that has since moved or gone does not count.

    check_control_flow_objects.py x86|aarch64 READELF COMPILE_COMMANDS FOLDER...
"""
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys

import findings

# The note each processor's objects must carry, and the marks it names.
FEATURE_NOTES = {
    "x86": (re.compile(r"^\s+Properties: x86 feature: IBT, SHSTK", re.MULTILINE), "IBT/SHSTK"),
    "aarch64": (re.compile(r"^\s+Properties: AArch64 feature: BTI, PAC", re.MULTILINE), "BTI/PAC"),
}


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
    if len(sys.argv) < 5 or sys.argv[1] not in FEATURE_NOTES:
        sys.exit(__doc__)
    feature_note, marks = FEATURE_NOTES[sys.argv[1]]
    readelf, compile_commands, folders = (sys.argv[2], sys.argv[3],
                                         [pathlib.Path(os.path.abspath(f)) for f in sys.argv[4:]])
    objects = sorted(path for path in compiled_objects(compile_commands)
                     if any(path.is_relative_to(folder) for folder in folders))
    if not objects:
        sys.exit(f"no object file under {folders}")
    unmarked = []
    for path in objects:
        notes = subprocess.run([readelf, "-n", str(path)], check=True, capture_output=True, text=True,
                               timeout=60).stdout
        if not feature_note.search(notes):
            unmarked.append(str(path))
    return findings.report(
        [f"{path}: no {marks} note, compiled without control-flow protection" for path in unmarked],
        f"{len(objects)} objects, all with control-flow protection")


if __name__ == "__main__":
    sys.exit(main())
