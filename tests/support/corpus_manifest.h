// The real-archive corpus: its files, and the rows of its manifest (path,
// source, licence, entry, method as "2(reduce1)", flags, compressed size,
// uncompressed size, CRC-32 in hexadecimal, unzip's verdict, local flags,
// 7-Zip's verdict, notes), read into typed rows in one place. It is optional: the environment
// variable PELVORO_CORPUS_DIR names it, else the directory the build was configured with (the CMake
// cache variable of the same name), and the tests that read it skip when it has no manifest.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace pelvoro::testing {

inline std::string CorpusDirectory() {
    const char* chosen = std::getenv("PELVORO_CORPUS_DIR");
    return chosen != nullptr && *chosen != '\0' ? chosen : PELVORO_CORPUS_DIR;
}

inline bool CorpusAvailable() {
    const std::string directory = CorpusDirectory();
    std::error_code ignored;
    return !directory.empty() &&
           std::filesystem::is_regular_file(directory + "/MANIFEST.tsv", ignored);
}

inline std::string CorpusMissing() {
    const std::string directory = CorpusDirectory();
    return "no real-archive corpus: no MANIFEST.tsv in " + directory +
           " (set PELVORO_CORPUS_DIR to a copy of the corpus)";
}

inline std::string CorpusPath(const std::string& relative) {
    return CorpusDirectory() + "/" + relative;
}

// The cases a parameterized suite draws from the manifest; without a corpus,
// the one placeholder case, which skips, so that the suite is listed with
// the reason instead of vanishing.
template <class Case>
std::vector<Case> CorpusCases(std::vector<Case> cases, Case placeholder) {
    if (cases.empty() && !CorpusAvailable()) cases.push_back(std::move(placeholder));
    return cases;
}

// The bytes of a corpus file; empty when it cannot be read.
inline std::vector<std::uint8_t> ReadCorpusFile(const std::string& relative) {
    std::ifstream in(CorpusPath(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of the manifest: one entry of one archive, with what its maker
// recorded and what two other extractors said of it. Columns that a row
// leaves empty are empty strings and zero numbers.
struct CorpusRow {
    std::string path;  // the archive, relative to the corpus directory
    std::string sourceRepository;
    std::string licence;
    std::string entry;       // the entry's name in the archive
    int method = -1;         // the number of "2(reduce1)", -1 without one
    std::string methodName;  // the name in its parentheses: "reduce1"
    std::uint16_t flags = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t crc = 0;
    std::string unzipVerdict;  // what unzip -t said: "OK", or why not
    std::uint16_t localFlags = 0;
    std::string sevenZipVerdict;  // what 7zz t said
    std::string notes;
};

// The one reader of the manifest: its rows after the column names, in order;
// none when there is no corpus.
inline std::vector<CorpusRow> CorpusManifest() {
    const auto number = [](const std::string& text, int base) {
        return std::strtoul(text.c_str(), nullptr, base);
    };
    std::vector<CorpusRow> rows;
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        fields.resize(13);  // a row may end before its empty last columns
        CorpusRow row;
        row.path = fields[0];
        row.sourceRepository = fields[1];
        row.licence = fields[2];
        row.entry = fields[3];
        const std::string& method = fields[4];
        if (!method.empty() && std::isdigit(static_cast<unsigned char>(method[0]))) {
            row.method = static_cast<int>(number(method, 10));
        }
        const std::size_t open = method.find('(');
        if (open != std::string::npos && method.ends_with(')')) {
            row.methodName = method.substr(open + 1, method.size() - open - 2);
        }
        row.flags = static_cast<std::uint16_t>(number(fields[5], 16));
        row.compressedSize = static_cast<std::uint32_t>(number(fields[6], 10));
        row.uncompressedSize = static_cast<std::uint32_t>(number(fields[7], 10));
        row.crc = static_cast<std::uint32_t>(number(fields[8], 16));
        row.unzipVerdict = fields[9];
        row.localFlags = static_cast<std::uint16_t>(number(fields[10], 16));
        row.sevenZipVerdict = fields[11];
        row.notes = fields[12];
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace pelvoro::testing

// The first statement of a test that reads the corpus.
#define PELVORO_SKIP_WITHOUT_CORPUS()                            \
    do {                                                         \
        if (!::pelvoro::testing::CorpusAvailable())              \
            GTEST_SKIP() << ::pelvoro::testing::CorpusMissing(); \
    } while (false)
