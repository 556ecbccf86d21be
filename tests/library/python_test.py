"""The Python module beside zipfile: the writer's archives and the real
corpus read through pelvoro.read, checked against their CRC-32 and against
zipfile where it can read the member itself; damaged data raising.
    python_test.py ARCHIVES_DIR CORPUS_DIR  (with the package on PYTHONPATH)
"""

import io
import os
import struct
import sys
import threading
import unittest
import zipfile
import zlib

import pelvoro

ARCHIVES = sys.argv[1] if len(sys.argv) > 1 else ""
CORPUS = sys.argv[2] if len(sys.argv) > 2 else ""
WRITER_ARCHIVES = ["STORED", "SHRUNK", "REDUCE1", "REDUCE2", "REDUCE3", "REDUCE4", "IMPLODE0",
                   "IMPLODE2", "IMPLODE4", "IMPLODE6"]


def one_entry_zip(method, flags, raw, crc, size, name=b"ENTRY"):
    """An archive of one member with these fields, central directory and all."""
    local = struct.pack("<4s5H3L2H", b"PK\x03\x04", 10, flags, method, 0, 0x21, crc, len(raw),
                        size, len(name), 0) + name + raw
    central = struct.pack("<4s6H3L5H2L", b"PK\x01\x02", 10, 10, flags, method, 0, 0x21, crc,
                          len(raw), size, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<4s4H2LH", b"PK\x05\x06", 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


def writer_archive(name):
    return os.path.join(ARCHIVES, name + ".ZIP")


class WriterArchives(unittest.TestCase):
    def test_every_member_of_every_method(self):
        methods = set()
        for name in WRITER_ARCHIVES:
            with zipfile.ZipFile(writer_archive(name)) as zf:
                stored = None
                for info in zf.infolist():
                    data = pelvoro.read(zf, info)
                    self.assertEqual(len(data), info.file_size, (name, info.filename))
                    self.assertEqual(zlib.crc32(data), info.CRC, (name, info.filename))
                    self.assertEqual(pelvoro.crc32(data), info.CRC)
                    methods.add(info.compress_type)
                    if info.compress_type == 0:
                        self.assertEqual(data, zf.read(info))
                # By name as by info, the same bytes.
                first = zf.infolist()[1]
                self.assertEqual(pelvoro.read(zf, first.filename), pelvoro.read(zf, first))
        self.assertEqual(methods, set(range(7)))

    def test_the_same_texts_from_every_method(self):
        with zipfile.ZipFile(writer_archive("STORED")) as zf:
            expected = {info.filename: zf.read(info) for info in zf.infolist()}
        for name in WRITER_ARCHIVES[1:]:
            with zipfile.ZipFile(writer_archive(name)) as zf:
                for info in zf.infolist():
                    self.assertEqual(pelvoro.read(zf, info), expected[info.filename],
                                     (name, info.filename))

    def test_decompress_raw_data(self):
        with zipfile.ZipFile(writer_archive("IMPLODE6")) as zf:
            info = zf.getinfo("REPEAT.TXT")
            raw = pelvoro._raw_data(zf, info)
        data = pelvoro.decompress(6, info.flag_bits, raw, info.file_size)
        self.assertEqual(zlib.crc32(data), info.CRC)
        # Damaged: cut short, and ended where the data does.
        with self.assertRaises(pelvoro.Error) as cut:
            pelvoro.decompress(6, info.flag_bits, raw[: len(raw) // 2], info.file_size)
        self.assertEqual(cut.exception.code, pelvoro.ERROR_DATA_ENDED)
        self.assertLess(len(cut.exception.partial), info.file_size)
        self.assertEqual(cut.exception.partial, data[: len(cut.exception.partial)])
        # Less room than the data: the first bytes, and the error.
        with self.assertRaises(pelvoro.Error) as full:
            pelvoro.decompress(0, 0, b"abcdef", 4)
        self.assertEqual((full.exception.code, full.exception.partial),
                         (pelvoro.ERROR_OUTPUT_FULL, b"abcd"))
        with self.assertRaises(pelvoro.Error) as unknown:
            pelvoro.decompress(8, 0, b"abcdef", 4)
        self.assertEqual(unknown.exception.code, pelvoro.ERROR_UNKNOWN_METHOD)
        self.assertIsInstance(unknown.exception, ValueError)
        self.assertEqual(str(unknown.exception), pelvoro.strerror(pelvoro.ERROR_UNKNOWN_METHOD))
        with self.assertRaises(ValueError):
            pelvoro.decompress(0, 0, b"abc", -1)
        with self.assertRaises(pelvoro.Error) as huge:
            pelvoro.decompress(0, 0, b"abc", 1 << 33)
        self.assertEqual(huge.exception.code, pelvoro.ERROR_ARGUMENT)
        with self.assertRaises(TypeError):
            pelvoro.decompress(0, 0, "text", 4)
        self.assertEqual(pelvoro.decompress(0, 0, memoryview(b"xyz"), 3), b"xyz")

    def test_a_crc_mismatch_raises_as_zipfile_does(self):
        with zipfile.ZipFile(writer_archive("SHRUNK")) as zf:
            info = zf.getinfo("README.MD")
            raw = pelvoro._raw_data(zf, info)
        bad = one_entry_zip(1, 0, raw, info.CRC ^ 1, info.file_size)
        with zipfile.ZipFile(io.BytesIO(bad)) as zf:
            with self.assertRaisesRegex(zipfile.BadZipFile, "Bad CRC-32 for file 'ENTRY'"):
                pelvoro.read(zf, "ENTRY")
        good = one_entry_zip(1, 0, raw, info.CRC, info.file_size)
        with zipfile.ZipFile(io.BytesIO(good)) as zf:
            self.assertEqual(zlib.crc32(pelvoro.read(zf, "ENTRY")), info.CRC)
        # zipfile itself refuses a stored member with a wrong CRC alike.
        stored = one_entry_zip(0, 0, b"hello", zlib.crc32(b"hello") ^ 1, 5)
        with zipfile.ZipFile(io.BytesIO(stored)) as zf:
            with self.assertRaises(zipfile.BadZipFile):
                zf.read("ENTRY")
            with self.assertRaises(zipfile.BadZipFile):
                pelvoro.read(zf, "ENTRY")

    def test_other_methods_go_to_zipfile(self):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("A.TXT", b"deflated text " * 100)
        with zipfile.ZipFile(buffer) as zf:
            self.assertEqual(pelvoro.read(zf, "A.TXT"), b"deflated text " * 100)
        with zipfile.ZipFile(io.BytesIO(one_entry_zip(9, 0, b"xx", 0, 2))) as zf:
            with self.assertRaises(NotImplementedError):
                pelvoro.read(zf, "ENTRY")
        encrypted = one_entry_zip(0, 1, b"xx", 0, 2)
        with zipfile.ZipFile(io.BytesIO(encrypted)) as zf:
            with self.assertRaisesRegex(RuntimeError, "encrypted"):
                pelvoro.read(zf, "ENTRY")

    def test_threads_at_once(self):
        with zipfile.ZipFile(writer_archive("IMPLODE2")) as zf:
            members = [(info, pelvoro._raw_data(zf, info)) for info in zf.infolist()]
        failures = []

        def work():
            for _ in range(3):
                for info, raw in members:
                    data = pelvoro.decompress(6, info.flag_bits, raw, info.file_size)
                    if zlib.crc32(data) != info.CRC:
                        failures.append(info.filename)

        threads = [threading.Thread(target=work) for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


def corpus_rows():
    """The manifest's rows: archive path to whether any row of it is damaged."""
    archives = {}
    with open(os.path.join(CORPUS, "MANIFEST.tsv"), encoding="utf-8") as manifest:
        next(manifest)
        for line in manifest:
            path, _, rest = line.partition("\t")
            damaged = any(word in rest for word in ("missing", "local/central mismatch",
                                                    "encrypted", "data descriptor"))
            archives[path] = archives.get(path, False) or damaged
    return archives


@unittest.skipUnless(CORPUS and os.path.isfile(os.path.join(CORPUS, "MANIFEST.tsv")),
                     "no real-archive corpus")
class Corpus(unittest.TestCase):
    def test_every_early_member_of_the_intact_archives(self):
        checked = 0
        for path, damaged in corpus_rows().items():
            try:
                zf = zipfile.ZipFile(os.path.join(CORPUS, path))
            except zipfile.BadZipFile:
                continue  # no central directory: zipfile has no members to give
            with zf:
                for info in zf.infolist():
                    if info.compress_type not in pelvoro.EARLY_METHODS or info.is_dir():
                        continue
                    if damaged or info.flag_bits & 1:
                        # Data or a CRC, or one of the errors, never a crash.
                        try:
                            pelvoro.read(zf, info)
                        except (pelvoro.Error, zipfile.BadZipFile, RuntimeError):
                            pass
                        continue
                    data = pelvoro.read(zf, info)
                    self.assertEqual(zlib.crc32(data), info.CRC, (path, info.filename))
                    if info.compress_type == 0:
                        self.assertEqual(data, zf.read(info))
                    checked += 1
        self.assertGreater(checked, 500)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
