// Every archive of the real corpus through the whole program: every intact
// entry of methods 0 to 6 comes out with the CRC-32 its maker recorded, and
// the damaged archives end as the program's rules say, never worse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/corpus_manifest.h"
#include "support/mini_zip.h"
#include "support/program_run.h"

namespace pelvoro {
namespace {

namespace fs = std::filesystem;

struct Row {
    std::string entry;
    int method = -1;
    std::uint32_t crc = 0;
    std::string unzipVerdict;
    std::string notes;
};

std::map<std::string, std::vector<Row>> ReadManifest() {
    std::map<std::string, std::vector<Row>> archives;
    for (const testing::CorpusRow& manifest : testing::CorpusManifest()) {
        Row row{manifest.entry, manifest.method, manifest.crc, manifest.unzipVerdict,
                manifest.notes};
        archives[manifest.path].push_back(row);
    }
    return archives;
}

bool Mentions(const std::vector<Row>& rows, std::string_view what) {
    for (const auto& row : rows) {
        if (row.notes.find(what) != std::string::npos) return true;
    }
    return false;
}

TEST(Corpus, EveryIntactEntryComesOutExactly) {
    PELVORO_SKIP_WITHOUT_CORPUS();
    auto archives = ReadManifest();
    ASSERT_FALSE(archives.empty());
    unsigned checked = 0;
    for (const auto& archive : archives) {
        // Named references, not a structured binding: clang 14 cannot capture
        // a binding in the lambda below.
        const std::string& path = archive.first;
        const std::vector<Row>& rows = archive.second;
        SCOPED_TRACE(path);
        auto run = testing::RunPelvoro({"!", "ARCHIVO.ZIP", "OUT"}, [&](platform::FakeHost& host) {
            host.files["ARCHIVO.ZIP"] = testing::ReadCorpusFile(path);
            host.directories.insert("OUT");
            for (const auto& row : rows) {
                std::string dir = "OUT/" + row.entry;
                for (std::size_t slash = dir.find_last_of("/\\");
                     slash != std::string::npos && slash > 3;
                     slash = dir.find_last_of("/\\", slash - 1)) {
                    dir = dir.substr(0, slash);
                    std::string key = platform::FakeHost::Normalize(dir);
                    host.directories.insert(key);
                }
            }
        });
        // The exit status tells how the run ended: a fatal error, an entry not
        // written or not sound, or every entry written with its CRC.
        const bool fatal = run.output.find("Returning to DOS") != std::string::npos;
        const bool troubled =
            run.output.find("falla el chequeo de CRC") != std::string::npos ||
            run.output.find("No es posible abrir") != std::string::npos ||
            run.output.find("Metodo de compresion desconocido") != std::string::npos ||
            run.output.find("Archivo encriptado") != std::string::npos;
        EXPECT_EQ(run.exitStatus, fatal ? 2 : troubled ? 1 : 0);
        const bool damaged = Mentions(rows, "missing");
        const bool descriptor = Mentions(rows, "data descriptor");
        const bool mismatch = Mentions(rows, "local/central mismatch");
        const bool encrypted = Mentions(rows, "encrypted");
        if (descriptor) {
            // The data left in place meets the next header read.
            EXPECT_NE(run.output.find("Invalido o Inexistente File Header en ARCHIVO.ZIP"),
                      std::string::npos);
            continue;
        }
        // An encrypted entry is named as such and never decoded.
        if (encrypted) {
            EXPECT_NE(run.output.find("Archivo encriptado"), std::string::npos);
        }
        if (damaged || mismatch || encrypted)
            continue;  // judged by the damage tests; here only no crash
        EXPECT_EQ(run.output.find("falla el chequeo de CRC"), std::string::npos);
        EXPECT_EQ(run.output.find("Returning to DOS"), std::string::npos);
        // Names are compared through their content: the manifest spells names in
        // today's character set, the archive in the one of its maker.
        std::multiset<std::uint32_t> written;
        for (const auto& [name, data] : run.host->files) {
            if (name.starts_with("OUT/")) written.insert(zipwriter::Crc32(data));
        }
        for (const auto& row : rows) {
            if (row.method < 0 || row.method > 6) continue;
            if (row.entry.ends_with('/') || row.entry.ends_with('\\'))
                continue;  // a directory entry
            EXPECT_TRUE(written.count(row.crc)) << row.entry;
            ++checked;
        }
    }
    EXPECT_GT(checked, 500U);  // the manifest was read and matched
}

}  // namespace
}  // namespace pelvoro
