#!/usr/bin/env python3
"""Points a linked PE image's load-configuration directory at its load configuration.

    pe_load_config.py IMAGE.exe

The program defines `_load_config_used` in a section of its own, ".loadcfg"; GNU ld
of this toolchain leaves the image's load-configuration directory (data directory
10) empty, so the loader would never read it. This sets that directory to the
section's start and the structure's own Size (its first 32 bits). An image without
the section, or whose section is shorter than the Size it declares, is refused."""
import struct
import sys

LOAD_CONFIG = 10
SECTION = b".loadcfg"


def main(path):
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"pe_load_config: {path} is not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", data, optional)[0] != 0x20B:
        sys.exit(f"pe_load_config: {path} is not a 64-bit image")
    directories = struct.unpack_from("<I", data, optional + 108)[0]
    if directories <= LOAD_CONFIG:
        sys.exit(f"pe_load_config: {path} has no load-configuration directory slot")
    table = optional + optional_size
    for i in range(sections):
        entry = table + 40 * i
        name = bytes(data[entry:entry + 8]).rstrip(b"\0")
        if name != SECTION:
            continue
        virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", data, entry + 8)
        size = struct.unpack_from("<I", data, raw_at)[0]
        if size < 0x50 or size > min(virtual_size, raw_size):
            sys.exit(f"pe_load_config: {path}: the load configuration declares {size} bytes")
        struct.pack_into("<II", data, optional + 112 + 8 * LOAD_CONFIG, address, size)
        open(path, "wb").write(data)
        return
    sys.exit(f"pe_load_config: {path} has no {SECTION.decode()} section")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
