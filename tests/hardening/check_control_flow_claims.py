#!/usr/bin/python3
"""Checks that a linked binary claims only the control-flow protections that hold for it.

A binary's GNU property note may claim, on x86, IBT (indirect branch tracking) and SHSTK (shadow
stacks), on 64-bit ARM, BTI (branch target identification) and PAC (signed return addresses); a
loader that enforces a claimed feature stops the program where it does not hold. So:
  IBT, BTI    every place that the loader or the C library branches to indirectly, the entry
              point, _start, _init and _fini, must begin with a landing pad (endbr64; bti c, bti
              jc, or paciasp/pacibsp, which BTI takes as one), and every input object that the
              link took must carry the mark;
  SHSTK, PAC  every input object must carry the mark.
The inputs are read from the link's map file: the objects it loaded and the archive members it
took. Prints what the binary claims; fails on each claim that does not hold. Run it where the
link ran: the map's relative paths start there.

    check_control_flow_claims.py READELF OBJDUMP BINARY MAP
"""
import collections
import os
import re
import struct
import subprocess
import sys

import findings

FEATURES = re.compile(r"^\s+Properties: (?:x86|AArch64) feature: (.*)$", re.MULTILINE)
CLAIMABLE = {"IBT", "SHSTK", "BTI", "PAC"}
# The instructions an indirect branch may land on, for each feature that checks landings.
LANDING_PADS = {"IBT": {"endbr64"}, "BTI": {"bti c", "bti jc", "paciasp", "pacibsp"}}
ARCHIVE_MEMBER = re.compile(r"^(\S+\.a)\(([^)]+)\)", re.MULTILINE)
LOADED = re.compile(r"^LOAD (\S+)$", re.MULTILINE)
READELF_FILE = re.compile(r"^File: (\S+\.a)\(([^)]+)\)$")
ENTRY_SYMBOLS = ("_start", "_init", "_fini")
ET_REL = 1


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=120).stdout


def features(notes):
    """The control-flow features that readelf's note listing names, as a set."""
    found = FEATURES.search(notes)
    if not found:
        return set()
    return {word.strip() for word in found.group(1).split(",")}


def elf_header(path):
    """The ELF type and entry address of a file; None when it is no 64-bit little-endian ELF file."""
    try:
        with open(path, "rb") as stream:
            head = stream.read(32)
    except OSError:
        return None
    if len(head) < 32 or head[:4] != b"\x7fELF" or head[4] != 2 or head[5] != 1:
        return None
    return struct.unpack_from("<H", head, 16)[0], struct.unpack_from("<Q", head, 24)[0]


def input_objects(readelf, map_text):
    """(name, features) of each object the link took: loaded objects and archive members. Loaded
    files that are no relocatable ELF objects (shared libraries, linker scripts) do not count."""
    inputs = []
    for path in LOADED.findall(map_text):
        header = elf_header(path)
        if header is None and not os.path.isfile(path):
            # An object that has gone since the link can no longer be checked: count it unmarked.
            inputs.append((path + " (gone)", set()))
        elif header and header[0] == ET_REL:
            inputs.append((path, features(run(readelf, "-n", path))))
    members = collections.defaultdict(set)
    for archive, member in ARCHIVE_MEMBER.findall(map_text):
        members[archive].add(member)
    for archive, taken in members.items():
        # A member name may stand for several members; each of them must carry a claimed mark.
        marks = collections.defaultdict(list)
        name = None
        block = []
        for line in run(readelf, "-n", archive).splitlines() + ["File: end.a(end)"]:
            started = READELF_FILE.match(line)
            if started:
                if name is not None:
                    marks[name].append(features("\n".join(block)))
                name, block = started.group(2), []
            else:
                block.append(line)
        for member in sorted(taken):
            for found in marks.get(member, [set()]):
                inputs.append((f"{archive}({member})", found))
    return inputs


def first_instruction(objdump, binary, address):
    listing = run(objdump, "-d", "--no-show-raw-insn", f"--start-address={address:#x}",
                  f"--stop-address={address + 16:#x}", binary)
    for line in listing.splitlines():
        parts = line.split(":", 1)
        if len(parts) == 2 and parts[0].strip() == f"{address:x}":
            return " ".join(parts[1].split())
    return ""


def entry_points(readelf, binary):
    """Address of each indirectly reached entry: the ELF entry point and the start symbols."""
    points = {}
    header = elf_header(binary)
    if header and header[1]:
        points["the entry point"] = header[1]
    for line in run(readelf, "-sW", binary).splitlines():
        words = line.split()
        if len(words) >= 8 and words[7] in ENTRY_SYMBOLS and words[3] == "FUNC" and words[6] != "UND":
            points[words[7]] = int(words[1], 16)
    return points


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    readelf, objdump, binary, map_file = sys.argv[1:]
    claims = features(run(readelf, "-n", binary)) & CLAIMABLE
    print(f"{binary} claims: {', '.join(sorted(claims)) or 'no control-flow protection'}")
    with open(map_file, encoding="utf-8", errors="replace") as stream:
        inputs = input_objects(readelf, stream.read())
    if not inputs:
        sys.exit(f"{map_file}: no input object found")
    faults = []
    for feature in sorted(claims & LANDING_PADS.keys()):
        points = entry_points(readelf, binary)
        if "_init" not in points:
            faults.append(f"claims {feature}, but has no _init to check")
        for name, address in sorted(points.items()):
            instruction = first_instruction(objdump, binary, address)
            if instruction not in LANDING_PADS[feature]:
                faults.append(f"claims {feature}, but {name} ({address:#x}) begins with {instruction or 'nothing'}")
    for feature in sorted(claims):
        for name, found in inputs:
            if feature not in found:
                faults.append(f"claims {feature}, but input {name} carries no {feature} mark")
    return findings.report(faults, f"every claim holds ({len(inputs)} input objects)")


if __name__ == "__main__":
    sys.exit(main())
