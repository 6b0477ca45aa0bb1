#!/usr/bin/env python3
"""Writes a ZIP archive whose files are compressed with Zstandard (method 93).

None of the archivers here writes Zstandard into a ZIP, so the benchmark assembles one:
every file goes through the `zstd` command line tool, directories become entries of their
own, and the records are the plain (non-ZIP64) ones, which is enough below 4 GiB.

    bench/zip-zstd.py SOURCE_DIR OUT.zip [LEVEL]     (LEVEL defaults to 9)
"""
import os
import struct
import subprocess
import sys
import zlib

METHOD_ZSTD = 93
VERSION_NEEDED = 63
LIMIT = 0xFFFFFFFF


def entries(root):
    for folder, dirs, files in os.walk(root):
        # Hidden names (the generator's completion mark) are not part of the client.
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        files = [f for f in files if not f.startswith(".")]
        rel = os.path.relpath(folder, root)
        if rel != ".":
            yield rel.replace(os.sep, "/") + "/", None
        for name in sorted(files):
            path = os.path.join(folder, name)
            yield os.path.relpath(path, root).replace(os.sep, "/"), path


def main():
    source, target = sys.argv[1], sys.argv[2]
    level = sys.argv[3] if len(sys.argv) > 3 else "9"
    central = bytearray()
    count = 0
    with open(target + ".tmp", "wb") as out:
        for name, path in entries(source):
            raw_name = name.encode("utf-8")
            if path is None:
                data, crc, size, method = b"", 0, 0, 0
            else:
                with open(path, "rb") as f:
                    plain = f.read()
                crc, size, method = zlib.crc32(plain), len(plain), METHOD_ZSTD
                data = subprocess.run(["zstd", "-q", "-c", f"-{level}", "-T1"], input=plain,
                                      stdout=subprocess.PIPE, check=True).stdout
            offset = out.tell()
            if max(offset, size, len(data)) >= LIMIT:
                sys.exit("zip-zstd.py: archive too large for plain records")
            flags = 0x0800  # names are UTF-8
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, VERSION_NEEDED, flags, method, 0,
                                  0x21, crc, len(data), size, len(raw_name), 0))
            out.write(raw_name)
            out.write(data)
            external = (0o40755 << 16) | 0x10 if path is None else 0o100644 << 16
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, VERSION_NEEDED,
                                   flags, method, 0, 0x21, crc, len(data), size, len(raw_name),
                                   0, 0, 0, 0, external, offset)
            central += raw_name
            count += 1
        start = out.tell()
        out.write(central)
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), start,
                              0))
    os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main()
