"""The decoders of the early ZIP methods: stored (0), shrunk (1), reduced
(2 to 5) and imploded (6), for raw data and beside zipfile.

    import zipfile, pelvoro
    with zipfile.ZipFile("OLD.ZIP") as zf:
        for info in zf.infolist():
            data = pelvoro.read(zf, info)
"""

import struct
import zipfile

from ._pelvoro import (Error, crc32, decompress, strerror, version, OK, ERROR_INVALID_CODE,
                       ERROR_STACK_OVERFLOW, ERROR_BAD_CONTROL, ERROR_AMBIGUOUS_TREE,
                       ERROR_INCORRECT_CODE, ERROR_DATA_ENDED, ERROR_OUTPUT_FULL,
                       ERROR_UNKNOWN_METHOD, ERROR_NO_MEMORY, ERROR_ARGUMENT)

__version__ = version
__all__ = ["Error", "crc32", "decompress", "read", "strerror", "EARLY_METHODS"]

#: The methods this module decodes itself; read leaves every other to zipfile.
EARLY_METHODS = range(7)

_LOCAL_HEADER = struct.Struct("<4s5H3L2H")


def _raw_data(zf, info):
    """The compressed bytes of info, found through its local header."""
    lock = getattr(zf, "_lock", None)
    fp = zf.fp
    if fp is None:
        raise ValueError("Attempt to read ZIP archive that was already closed")
    if lock is not None:
        lock.acquire()
    try:
        position = fp.tell()
        try:
            fp.seek(info.header_offset)
            header = fp.read(_LOCAL_HEADER.size)
            if len(header) != _LOCAL_HEADER.size:
                raise zipfile.BadZipFile("Truncated file header")
            fields = _LOCAL_HEADER.unpack(header)
            if fields[0] != b"PK\x03\x04":
                raise zipfile.BadZipFile("Bad magic number for file header")
            fp.seek(fields[9] + fields[10], 1)
            raw = fp.read(info.compress_size)
        finally:
            fp.seek(position)
    finally:
        if lock is not None:
            lock.release()
    if len(raw) != info.compress_size:
        raise zipfile.BadZipFile(f"Truncated data for file {info.filename!r}")
    return raw


def read(zf, name_or_info):
    """The bytes of a member of the zipfile.ZipFile zf, as zf.read gives them.

    Members of methods 0 to 6 are decoded here from the raw bytes at their
    local header, with the sizes, method and flags of the central directory,
    and their CRC-32 is checked (zipfile.BadZipFile on a mismatch, as zipfile
    raises it); pelvoro.Error when the data cannot be decoded. Every other
    method goes to zf.read. Encrypted members are not decoded."""
    info = name_or_info if isinstance(name_or_info, zipfile.ZipInfo) else zf.getinfo(name_or_info)
    if info.compress_type not in EARLY_METHODS:
        return zf.read(info)
    if info.flag_bits & 0x1:
        raise RuntimeError(f"File {info.filename!r} is encrypted, password required for extraction")
    raw = _raw_data(zf, info)
    try:
        data = decompress(info.compress_type, info.flag_bits, raw, info.file_size)
    except Error as error:
        # A shrunk control code of no meaning is passed over: the data may
        # still be whole, as its CRC tells.
        if error.code != ERROR_BAD_CONTROL:
            raise
        data = error.partial
    if crc32(data) != info.CRC:
        raise zipfile.BadZipFile(f"Bad CRC-32 for file {info.filename!r}")
    return data
