// Reduced entries written by other people's tools: the only independent check
// of the reduce decoder, since no installed tool reads methods 2 to 5.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "support/corpus_manifest.h"
#include "support/entry_fixture.h"
#include "support/program_run.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty result is a non-fatal failure that names the path, and the empty bytes are still
// returned, so a caller that cannot work with them needs its own check.
Bytes ReadCorpusFile(const std::string& relative) {
    Bytes bytes = testing::ReadCorpusFile(relative);
    EXPECT_FALSE(bytes.empty()) << relative;
    return bytes;
}

// Names usable in a test name: letters and digits only.
std::string TestName(const std::string& text) {
    // A run of other characters becomes one underscore, and a leading run is dropped: "TEST~1.JPE"
    // gives "TEST_1_JPE" and "$01PK090.TMP" gives "01PK090_TMP". Texts that differ only in
    // punctuation come out equal, and GoogleTest wants names to be unique within a suite.
    std::string name;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            name.push_back(c);
        } else if (!name.empty() && name.back() != '_') {
            name.push_back('_');
        }
    }
    return name;
}

// ---- The manifest's reduced rows

struct ManifestRow {
    std::string path;
    std::string entry;
    int method = 0;
    std::uint32_t uncompressedSize = 0;
    // Compared with a CRC computed over the extracted bytes, so the check does not rest on the
    // program's own verdict.
    std::uint32_t crc = 0;
};

std::vector<ManifestRow> ReducedRows() {
    std::vector<ManifestRow> rows;
    for (const testing::CorpusRow& row : testing::CorpusManifest()) {
        // Methods 2 to 5 are reduce with factors 1 to 4; rows of other methods are left out.
        if (row.method < 2 || row.method > 5) continue;
        rows.push_back({row.path, row.entry, row.method, row.uncompressedSize, row.crc});
    }
    return rows;
}

// Built on the first call and kept until the process ends, so tests may hold pointers to its rows.
const std::vector<ManifestRow>& Rows() {
    static const std::vector<ManifestRow> rows = ReducedRows();
    return rows;
}

// Only the last path is compared, so an archive is listed once as long as its rows stand together
// in the manifest. Rows A, A, B give A, B, but A, B, A would list A twice and so repeat a test
// name.
std::vector<std::string> ReducedArchives() {
    std::vector<std::string> archives;
    for (const auto& row : Rows()) {
        if (archives.empty() || archives.back() != row.path) archives.push_back(row.path);
    }
    return archives;
}

// Runs the whole program on a corpus archive, extracting the named entries
// into OUT.
testing::ProgramRun Extract(const std::string& archive, const std::vector<std::string>& entries) {
    const Bytes bytes = ReadCorpusFile(archive);
    std::vector<std::string> arguments = {"A.ZIP", "OUT"};
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    // The archive has the same name on the host whatever its corpus path, and OUT exists before
    // the program starts.
    return testing::RunPelvoro(arguments, [&](platform::FakeHost& host) {
        host.files["A.ZIP"] = bytes;
        host.directories.insert("OUT");
    });
}

// The set is compared whole: a manifest without rows for one method fails here, whereas the
// table-driven tests would just have fewer cases.
TEST(ReduceCorpus, ManifestCoversAllFourFactors) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    std::set<int> methods;
    for (const auto& row : Rows()) methods.insert(row.method);
    EXPECT_EQ(methods, (std::set<int>{2, 3, 4, 5}));
}

class ReducedArchive : public ::testing::TestWithParam<std::string> {};

// All the reduced entries of one archive are extracted in a single run, then each is checked
// against its manifest row.
TEST_P(ReducedArchive, EveryReducedEntryExtractsWithItsCrc) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const std::string& archive = GetParam();
    std::vector<const ManifestRow*> rows;
    std::vector<std::string> names;
    for (const auto& row : Rows()) {
        if (row.path != archive) continue;
        rows.push_back(&row);
        names.push_back(row.entry);
    }
    // The names all go on one command line; a longer list ends the test before the program runs.
    ASSERT_LE(names.size(), 20U);
    testing::ProgramRun run = Extract(archive, names);
    EXPECT_EQ(run.exitStatus, 0);
    for (const ManifestRow* row : rows) {
        SCOPED_TRACE(row->entry);
        // The console shows paths with a backslash, while the host's file map has them with a
        // slash, hence the two spellings below.
        EXPECT_EQ(run.output.find("ADVERTENCIA: Archivo OUT\\" + row->entry + " falla"),
                  std::string::npos);
        EXPECT_NE(run.output.find("PelVorondo: OUT\\" + row->entry + " ..."), std::string::npos);
        // Fatal, because the lines after it read the file; the rows that follow are then not
        // checked.
        ASSERT_EQ(run.host->files.count("OUT/" + row->entry), 1U);
        const Bytes& file = run.File("OUT/" + row->entry);
        EXPECT_EQ(file.size(), row->uncompressedSize);
        EXPECT_EQ(zipwriter::Crc32(file), row->crc);
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, ReducedArchive,
                         ::testing::ValuesIn(testing::CorpusCases(ReducedArchives(),
                                                                  std::string("NoCorpus"))),
                         [](const auto& testInfo) { return TestName(testInfo.param); });

// ---- Byte for byte against the plain copies

struct PlainCopyCase {
    // The test reads the archive pair only when plainFile is empty, so a case fills in one or the
    // other.
    std::string archive;
    std::string entry;
    std::string plainFile;     // a corpus file, or
    std::string plainArchive;  // an archive holding the same file stored,
    std::string plainEntry;    // under this name
};

// GoogleTest prints a case through this operator; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const PlainCopyCase& c) {
    return out << c.archive << " " << c.entry;
}

// Each factor adds 4 + 7 + 2 + 1 = 14 cases, 56 for the four, and the three fixed ones at the end
// make 59. Nothing here looks at the corpus, so the list is the same without it.
std::vector<PlainCopyCase> PlainCopies() {
    std::vector<PlainCopyCase> cases;
    const std::string megazeux = "megazeux/unit/io/data/";
    // base goes into the archive's name, original is both the entry and the plain file: "ct_level"
    // with factor 2 is mz_ct_level_red2.zip holding CT_LEVEL.MOD.
    const struct {
        std::string base, original;
    } wrapped[] = {{"CN_S.CHR", "CN_S.CHR"},
                   {"ct_level", "CT_LEVEL.MOD"},
                   {"dch1", "dch1.txt"},
                   {"freaksof", "FREAKSOF.MZX"}};
    const std::string pkzStored = "Defacto2-server/assets/testdata/PKZ204E0.ZIP";
    const std::string sharp = "sharpcompress/tests/TestArchives/";
    for (int factor = 1; factor <= 4; ++factor) {
        const std::string k = std::to_string(factor);
        for (const auto& w : wrapped) {
            cases.push_back({"megazeux-wrapped/mz_" + w.base + "_red" + k + ".zip", w.original,
                             megazeux + w.original, "", ""});
        }
        // The same seven stored entries serve all four factors, so the cache in StoredCopy saves
        // 21 of 28 extractions.
        for (const char* name : {"TEST.BMP", "TEST.EXE", "TEST.GIF", "TEST.JPG", "TEST.PCX",
                                 "TEST.PNG", "TEST~1.JPE"}) {
            cases.push_back(
                {"Defacto2-server/assets/testdata/PKZ80B" + k + ".ZIP", name, "", pkzStored, name});
        }
        cases.push_back({sharp + "Archives/Zip.reduce" + k + ".zip", "TEST.EXE",
                         sharp + "Original/exe/test.exe", "", ""});
        cases.push_back({sharp + "Archives/Zip.reduce" + k + ".zip", "TEST.JPG",
                         sharp + "Original/jpg/test.jpg", "", ""});
        // The reduced entry and its stored counterpart lie in the same archive.
        cases.push_back({"zip-ada/test/many_formats.zip", "$0" + k + "PK090.TMP", "",
                         "zip-ada/test/many_formats.zip", "$00store.tmp"});
    }
    for (const char* name : {"TESTDAT1.TXT", "TESTDAT3.TXT"}) {
        cases.push_back({"Defacto2-archive/testdata/HWREDUCE.ZIP", name,
                         std::string("Defacto2-archive/testdata/") + name, "", ""});
    }
    cases.push_back({"zip-rs-zip2/tests/data/legacy/reduce.zip", "first.txt",
                     "zip-rs-zip2/tests/data/folder/first.txt", "", ""});
    return cases;
}

// The stored copies, extracted once per archive and entry.
const Bytes& StoredCopy(const std::string& archive, const std::string& entry) {
    // Inserting into a std::map leaves references to its other elements valid, so those already
    // returned survive later calls.
    static std::map<std::string, Bytes> copies;
    auto found = copies.find(archive + "|" + entry);
    if (found != copies.end()) return found->second;
    testing::ProgramRun run = Extract(archive, {entry});
    // The expected bytes come from the program itself here, so a CRC complaint about them must not
    // go unnoticed.
    EXPECT_EQ(run.output.find("falla el chequeo de CRC"), std::string::npos) << run.output;
    // The element is created before the file is looked for: if nothing was extracted, an empty
    // copy is cached and returned, and it is not tried again.
    Bytes& copy = copies[archive + "|" + entry];
    if (run.host->files.count("OUT/" + entry)) copy = run.File("OUT/" + entry);
    return copy;
}

class PlainCopy : public ::testing::TestWithParam<PlainCopyCase> {};

TEST_P(PlainCopy, ExtractsTheSameBytes) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const PlainCopyCase& c = GetParam();
    // One arm is a reference into the cache and the other a temporary, so expected is a copy of
    // its own.
    const Bytes expected = c.plainFile.empty() ? StoredCopy(c.plainArchive, c.plainEntry)
                                               : ReadCorpusFile(c.plainFile);
    // Otherwise an empty plain copy would match an empty extraction.
    ASSERT_FALSE(expected.empty());
    testing::ProgramRun run = Extract(c.archive, {c.entry});
    ASSERT_EQ(run.host->files.count("OUT/" + c.entry), 1U) << run.output;
    const Bytes& extracted = run.File("OUT/" + c.entry);
    ASSERT_EQ(extracted.size(), expected.size());
    // Comparing inside EXPECT_TRUE keeps the contents of both files out of the failure message.
    EXPECT_TRUE(extracted == expected);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PlainCopy, ::testing::ValuesIn(PlainCopies()),
                         [](const auto& testInfo) {
                             // The archive alone would not be unique, since several cases share
                             // one.
                             return TestName(testInfo.param.archive + "_" + testInfo.param.entry);
                         });

// ---- The raw megazeux streams, without a container

struct RawStreamCase {
    std::string stream;
    std::uint16_t method;
    std::string original;
};

std::ostream& operator<<(std::ostream& out, const RawStreamCase& c) {
    return out << c.stream;
}

// Four files by four factors give 16 cases. The method is the factor plus one: ct_level.reduce3 is
// method 4.
std::vector<RawStreamCase> RawStreams() {
    std::vector<RawStreamCase> cases;
    const std::string data = "megazeux/unit/io/data/";
    const struct {
        std::string base, original;
    } files[] = {{"CN_S.CHR", "CN_S.CHR"},
                 {"ct_level", "CT_LEVEL.MOD"},
                 {"dch1", "dch1.txt"},
                 {"freaksof", "FREAKSOF.MZX"}};
    for (const auto& file : files) {
        for (std::uint16_t factor = 1; factor <= 4; ++factor) {
            cases.push_back({data + file.base + ".reduce" + std::to_string(factor),
                             static_cast<std::uint16_t>(factor + 1), data + file.original});
        }
    }
    return cases;
}

class RawStream : public ::testing::TestWithParam<RawStreamCase> {};

// Drives the decoder directly, so a failure here does not involve archive parsing or the command
// line.
TEST_P(RawStream, DecodesToTheOriginal) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const RawStreamCase& c = GetParam();
    const Bytes original = ReadCorpusFile(c.original);
    testing::EntryFixture f;
    LocalHeader header;
    // A raw stream has no header of its own: the method comes from the case and the size from the
    // original file.
    header.Method = c.method;
    header.UncompressedSize = static_cast<std::uint32_t>(original.size());
    f.Load(ReadCorpusFile(c.stream), header);
    SlidingWindow window{f.sink};
    UnReduceDecoder decoder{f.context, window};
    // The decoder has to get its memory before UnReduce runs, and a failed allocation ends the
    // test there.
    ASSERT_TRUE(decoder.AllocateUnReduce());
    decoder.UnReduce();
    decoder.FreeUnReduce();
    // Well-formed data is taken to its end.
    EXPECT_EQ(f.source.CompressedRemaining(), 0);
    const Bytes output = f.Output();
    // Fatal, so bytes are compared only when the lengths agree.
    ASSERT_EQ(output.size(), original.size());
    EXPECT_TRUE(output == original);
}

INSTANTIATE_TEST_SUITE_P(Megazeux, RawStream, ::testing::ValuesIn(RawStreams()),
                         [](const auto& testInfo) { return TestName(testInfo.param.stream); });

}  // namespace
}  // namespace pelvoro
