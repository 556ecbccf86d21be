// Imploded entries made by other people's tools: every entry that Info-ZIP
// reads as sound extracts without a CRC warning, and where a plain copy of the
// content exists, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "methods/dispatch.h"
#include "support/corpus_manifest.h"
#include "support/entry_fixture.h"
#include "support/program_run.h"
#include "zipwriter/zipwriter.h"

namespace pelvoro {
namespace {

struct ManifestEntry {
    std::string entry;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
};

// The archives with imploded entries that Info-ZIP tests as sound, each with
// those entries.
std::map<std::string, std::vector<ManifestEntry>> ImplodedEntries() {
    std::map<std::string, std::vector<ManifestEntry>> archives;
    for (const testing::CorpusRow& row : testing::CorpusManifest()) {
        if (row.method != 6 || row.unzipVerdict != "OK") continue;
        archives[row.path].push_back({row.entry, row.crc, row.uncompressedSize});
    }
    return archives;
}

std::vector<std::string> ArchivePaths() {
    std::vector<std::string> paths;
    for (const auto& [path, entries] : ImplodedEntries()) paths.push_back(path);
    return paths;
}

// The directories that the entries of an archive are stored under.
std::set<std::string> EntryDirectories(const std::string& archivePath) {
    std::set<std::string> directories;
    for (const testing::CorpusRow& row : testing::CorpusManifest()) {
        if (row.path != archivePath) continue;
        for (std::size_t slash = row.entry.find('/'); slash != std::string::npos;
             slash = row.entry.find('/', slash + 1))
            directories.insert(row.entry.substr(0, slash));
    }
    return directories;
}

// Extracts the whole archive into OUT with the question before replacing switched off.
testing::ProgramRun Extract(const std::string& archivePath) {
    return testing::RunPelvoro({"!", "ARCHIVE.ZIP", "OUT"}, [&](platform::FakeHost& host) {
        host.files["ARCHIVE.ZIP"] = testing::ReadCorpusFile(archivePath);
        host.directories.insert("OUT");
        for (const std::string& directory : EntryDirectories(archivePath))
            host.directories.insert("OUT/" + directory);
    });
}

class ImplodedCorpus : public ::testing::TestWithParam<std::string> {};

bool IsAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The file written for an entry. The manifest spells names in UTF-8, the
// archives in a DOS code page: a name outside ASCII is found by its size
// among the files written under such names.
const std::vector<std::uint8_t>* WrittenFile(const testing::ProgramRun& run,
                                             const ManifestEntry& e) {
    auto found = run.host->files.find("OUT/" + e.entry);
    if (found != run.host->files.end()) return &found->second;
    if (IsAscii(e.entry)) return nullptr;
    for (const auto& [path, bytes] : run.host->files)
        if (path.rfind("OUT/", 0) == 0 && !IsAscii(path) && bytes.size() == e.size) return &bytes;
    return nullptr;
}

// Archives that also hold entries of other methods end with status 1: those
// entries were not written.
int SoundStatus(const testing::ProgramRun& run) {
    return run.output.find("Metodo de compresion desconocido") != std::string::npos ? 1 : 0;
}

TEST_P(ImplodedCorpus, ExtractsWithTheRecordedCrc) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const std::vector<ManifestEntry> entries = ImplodedEntries().at(GetParam());
    testing::ProgramRun run = Extract(GetParam());
    EXPECT_EQ(run.exitStatus, SoundStatus(run));
    for (const ManifestEntry& e : entries) {
        SCOPED_TRACE(e.entry);
        std::string dosName = e.entry;
        for (char& c : dosName)
            if (c == '/') c = '\\';
        EXPECT_EQ(run.output.find("ADVERTENCIA: Archivo OUT\\" + dosName + " falla"),
                  std::string::npos);
        const std::vector<std::uint8_t>* written = WrittenFile(run, e);
        ASSERT_NE(written, nullptr) << run.output;
        EXPECT_EQ(written->size(), e.size);
        EXPECT_EQ(zipwriter::Crc32(*written), e.crc);
    }
}

INSTANTIATE_TEST_SUITE_P(Explode, ImplodedCorpus,
                         ::testing::ValuesIn(testing::CorpusCases(ArchivePaths(),
                                                                  std::string("NoCorpus"))),
                         [](const ::testing::TestParamInfo<std::string>& tested) {
                             std::string name;
                             for (char c : tested.param)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// ---- Byte for byte against the plain copies -------------------------------

struct PlainCopy {
    const char* name;
    const char* archive;
    const char* entry;
    const char* original;  // in the corpus; empty when it is an entry of the archive
    const char* storedEntry;
};

class ImplodedPlainCopy : public ::testing::TestWithParam<PlainCopy> {};

TEST_P(ImplodedPlainCopy, MatchesTheOriginal) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const PlainCopy& c = GetParam();
    testing::ProgramRun run = Extract(c.archive);
    ASSERT_EQ(run.exitStatus, SoundStatus(run));
    const std::vector<std::uint8_t> expected = *c.original != '\0'
                                                   ? testing::ReadCorpusFile(c.original)
                                                   : run.File(std::string("OUT/") + c.storedEntry);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(run.File(std::string("OUT/") + c.entry), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Explode, ImplodedPlainCopy,
    ::testing::Values(PlainCopy{"HwImplode1", "Defacto2-archive/testdata/HWIMPODE.ZIP",
                                "TESTDAT1.TXT", "Defacto2-archive/testdata/TESTDAT1.TXT", ""},
                      PlainCopy{"HwImplode2", "Defacto2-archive/testdata/HWIMPODE.ZIP",
                                "TESTDAT2.TXT", "Defacto2-archive/testdata/TESTDAT2.TXT", ""},
                      PlainCopy{"HwImplode3", "Defacto2-archive/testdata/HWIMPODE.ZIP",
                                "TESTDAT3.TXT", "Defacto2-archive/testdata/TESTDAT3.TXT", ""},
                      // Two imploding versions against the same file stored.
                      PlainCopy{"ManyFormats101", "zip-ada/test/many_formats.zip", "$06PK101.TMP",
                                "", "$00store.tmp"},
                      PlainCopy{"ManyFormats110", "zip-ada/test/many_formats.zip", "$07PK110.TMP",
                                "", "$00store.tmp"}),
    [](const ::testing::TestParamInfo<PlainCopy>& tested) { return tested.param.name; });

TEST(ImplodedPlainCopyBzip2, LoremMatchesTheUnpackedText) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const std::string packed =
        testing::CorpusPath("apache-commons-compress/src/test/resources/lorem-ipsum.txt.bz2");
    FILE* pipe = popen(("bzip2 -dc < '" + packed + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::uint8_t> expected;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        expected.insert(expected.end(), buffer, buffer + n);
    if (pclose(pipe) != 0 || expected.empty()) GTEST_SKIP() << "bzip2 is not available";
    testing::ProgramRun run =
        Extract("apache-commons-compress/src/test/resources/lorem-ipsum-implode.zip");
    ASSERT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.File("OUT/LOREM.TXT"), expected);
}

// The raw imploded streams of megazeux, without a container: decoded as the
// entries that their wrapped archives describe.
struct RawStream {
    const char* name;
    const char* stream;
    const char* original;
    std::uint16_t flags;
};

class ImplodedRawStream : public ::testing::TestWithParam<RawStream> {};

TEST_P(ImplodedRawStream, MatchesTheOriginal) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    const RawStream& c = GetParam();
    const std::string directory = "megazeux/unit/io/data/";
    const std::vector<std::uint8_t> compressed = testing::ReadCorpusFile(directory + c.stream);
    const std::vector<std::uint8_t> expected = testing::ReadCorpusFile(directory + c.original);
    ASSERT_FALSE(compressed.empty());
    LocalHeader header;
    header.Method = 6;
    header.GeneralFlags = c.flags;
    header.UncompressedSize = static_cast<std::uint32_t>(expected.size());
    header.Crc32 = zipwriter::Crc32(expected);
    testing::EntryFixture f;
    f.Load(compressed, header);
    Decompressor decompressor{f.context};
    decompressor.Decompress(CountedString());
    EXPECT_EQ(f.Output(), expected);
    EXPECT_EQ(f.source.CompressedRemaining(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Explode, ImplodedRawStream,
    ::testing::Values(RawStream{"CnSChr", "CN_S.CHR.implode", "CN_S.CHR", 0},
                      RawStream{"CtLevel", "ct_level.implode", "CT_LEVEL.MOD", 0},
                      RawStream{"Freaksof", "freaksof.implode", "FREAKSOF.MZX", 0},
                      RawStream{"Dch1", "dch1.implode", "dch1.txt", 6}),
    [](const ::testing::TestParamInfo<RawStream>& tested) { return tested.param.name; });

}  // namespace
}  // namespace pelvoro
