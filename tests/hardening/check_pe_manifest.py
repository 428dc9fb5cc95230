#!/usr/bin/python3
"""Checks that a Windows image carries its application manifest where the loader looks for it
(resource type RT_MANIFEST, 24, ID 1, the only one of its type) and that the manifest asks for
long paths, runs as the invoker and names the supported systems. The resource section is read
here from the image's bytes.

    check_pe_manifest.py IMAGE
"""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_MANIFEST = 24
PROCESS_MANIFEST_ID = 1
RESOURCE_DIRECTORY_INDEX = 2
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_SYSTEMS = {
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


class ImageError(Exception):
    pass


def unpack(image, fmt, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(image):
        raise ImageError(f"read of {size} bytes at {offset} runs past the image ({len(image)} bytes)")
    return struct.unpack_from(fmt, image, offset)


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ImageError("no MZ header")
        (pe_offset,) = unpack(data, "<I", 0x3C)
        if unpack(data, "<4s", pe_offset)[0] != b"PE\0\0":
            raise ImageError("no PE signature")
        _, sections, _, _, _, optional_size, _ = unpack(data, "<HHIIIHH", pe_offset + 4)
        optional = pe_offset + 24
        (magic,) = unpack(data, "<H", optional)
        if magic != 0x20B:
            raise ImageError(f"not a PE32+ image (magic {magic:#x})")
        (directory_count,) = unpack(data, "<I", optional + 108)
        if directory_count <= RESOURCE_DIRECTORY_INDEX:
            raise ImageError("no resource directory entry")
        self.resource_rva, self.resource_size = unpack(data, "<II", optional + 112 + 8 * RESOURCE_DIRECTORY_INDEX)
        self.sections = []
        table = optional + optional_size
        for index in range(sections):
            _, virtual_size, rva, raw_size, raw_offset = unpack(data, "<8sIIII", table + 40 * index)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset, raw_size))

    def offset(self, rva):
        for start, size, raw_offset, raw_size in self.sections:
            if start <= rva < start + size and rva - start < raw_size:
                return raw_offset + (rva - start)
        raise ImageError(f"RVA {rva:#x} lies in no section")

    def directory_entries(self, directory_rva):
        """(id or None for a named entry, is_directory, target RVA) of one resource directory."""
        base = self.offset(self.resource_rva)
        at = base + directory_rva
        named, numbered = unpack(self.data, "<12xHH", at)
        entries = []
        for index in range(named + numbered):
            name, target = unpack(self.data, "<II", at + 16 + 8 * index)
            identifier = None if name & 0x80000000 else name
            entries.append((identifier, bool(target & 0x80000000), target & 0x7FFFFFFF))
        return entries

    def manifests(self):
        """The bytes of every RT_MANIFEST resource, by its ID."""
        if self.resource_rva == 0:
            return {}
        found = {}
        for type_id, is_directory, target in self.directory_entries(0):
            if type_id != RT_MANIFEST or not is_directory:
                continue
            for resource_id, id_is_directory, languages in self.directory_entries(target):
                if not id_is_directory:
                    raise ImageError("a manifest ID entry without its language directory")
                for _, leaf_is_directory, leaf in self.directory_entries(languages):
                    if leaf_is_directory:
                        raise ImageError("a manifest language entry that is no data entry")
                    data_rva, size = unpack(self.data, "<II", self.offset(self.resource_rva) + leaf)
                    start = self.offset(data_rva)
                    found[resource_id] = self.data[start:start + size]
        return found


def manifest_failures(text):
    failures = []
    root = ElementTree.fromstring(text)
    aware = [element.text.strip() for element in root.iter(SETTINGS_2016 + "longPathAware") if element.text]
    if aware != ["true"]:
        failures.append(f"longPathAware is {aware or 'absent'}, not true")
    levels = [element.get("level") for element in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        failures.append(f"requested execution level is {levels or 'absent'}, not asInvoker")
    systems = {element.get("Id") for element in root.iter(COMPATIBILITY + "supportedOS")}
    if systems != SUPPORTED_SYSTEMS:
        failures.append(f"supported systems are {sorted(systems)}, not {sorted(SUPPORTED_SYSTEMS)}")
    return failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    with open(path, "rb") as image_file:
        data = image_file.read()
    try:
        manifests = Image(data).manifests()
        if list(manifests) != [PROCESS_MANIFEST_ID]:
            failures = [f"RT_MANIFEST resources with IDs {sorted(manifests, key=str)}, not exactly ID 1"]
        else:
            failures = manifest_failures(manifests[PROCESS_MANIFEST_ID])
    except (ImageError, ElementTree.ParseError) as error:
        failures = [str(error)]
    for failure in failures:
        print(f"{path}: {failure}", file=sys.stderr)
    if not failures:
        print(f"{path}: manifest with longPathAware, asInvoker and {len(SUPPORTED_SYSTEMS)} supported systems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
