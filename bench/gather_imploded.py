#!/usr/bin/env python3
"""Gathers the imploded entries of the real-archive corpus into one archive per
implode variant, copying their compressed data as the original encoders (PKZIP
and others) wrote it.

    bench/gather_imploded.py CORPUS_DIR OUT_DIR [COPIES]

Only entries that the manifest lists as imploded and tested OK by unzip are
taken, found by walking each archive's local headers; entries with a data
descriptor (sizes after the data) are passed over. Each gathered archive gets
a central directory, so that every extractor reads it. COPIES (default 1)
repeats the entries under new names for a longer run. Prints one line per
archive written: its file name, entry count and uncompressed bytes.
"""
import csv
import os
import struct
import sys

VARIANTS = {0: "IMP4K2", 2: "IMP8K2", 4: "IMP4K3", 6: "IMP8K3"}


def wanted_entries(corpus):
    wanted = {}
    with open(os.path.join(corpus, "MANIFEST.tsv"), newline="", encoding="utf-8") as manifest:
        for row in csv.DictReader(manifest, delimiter="\t"):
            if row["method"].startswith("6(") and row["unzip_t"] == "OK":
                wanted.setdefault(row["path"], set()).add((row["entry"], int(row["crc"], 16)))
    return wanted


def local_entries(data):
    """(flags, header fields, name, compressed bytes) of each local entry."""
    at = 0
    while at + 30 <= len(data) and data[at:at + 4] == b"PK\x03\x04":
        (version, flags, method, time, date, crc, csize, usize, nlen,
         xlen) = struct.unpack_from("<HHHHHIIIHH", data, at + 4)
        name = data[at + 30:at + 30 + nlen]
        start = at + 30 + nlen + xlen
        if flags & 0x0008 or start + csize > len(data):
            return
        yield (version, flags, method, time, date, crc, csize, usize), name, data[start:start + csize]
        at = start + csize


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    corpus, out_dir = sys.argv[1], sys.argv[2]
    copies = int(sys.argv[3]) if len(sys.argv) == 4 else 1
    gathered = {flags: [] for flags in VARIANTS}
    for path, entries in sorted(wanted_entries(corpus).items()):
        with open(os.path.join(corpus, path), "rb") as archive:
            data = archive.read()
        for fields, name, compressed in local_entries(data):
            method, crc = fields[2], fields[5]
            text = name.decode("cp437")
            if method != 6 or (text, crc) not in entries:
                continue
            gathered[fields[1] & 0x0006].append((fields, compressed))
    for flags, entries in gathered.items():
        if not entries:
            continue
        body = bytearray()
        central = bytearray()
        count = 0
        total = 0
        for copy in range(copies):
            for fields, compressed in entries:
                version, entry_flags, method, time, date, crc, csize, usize = fields
                name = b"E%06d.BIN" % count
                offset = len(body)
                body += b"PK\x03\x04" + struct.pack("<HHHHHIIIHH", version, entry_flags, method,
                                                    time, date, crc, csize, usize, len(name), 0)
                body += name + compressed
                central += b"PK\x01\x02" + struct.pack(
                    "<HHHHHHIIIHHHHHII", version, version, entry_flags, method, time, date, crc,
                    csize, usize, len(name), 0, 0, 0, 0, 0, offset) + name
                count += 1
                total += usize
        end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, len(central), len(body), 0)
        file_name = VARIANTS[flags] + ".ZIP"
        with open(os.path.join(out_dir, file_name), "wb") as out:
            out.write(bytes(body) + bytes(central) + end)
        print(file_name, count, total)


if __name__ == "__main__":
    main()
