// The real-archive corpus: its files, and the rows of its manifest (path,
// source, licence, entry, method as "2(reduce1)", flags, compressed size,
// uncompressed size, CRC-32 in hexadecimal, unzip's verdict, ..., notes), each
// split at its tabs. It is optional: the environment variable
// PELVORO_CORPUS_DIR names it, else the directory the build was configured
// with (the CMake cache variable of the same name), and the tests that read it
// skip when it has no manifest.
#pragma once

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

// The manifest's rows after the column names; none when there is no corpus.
inline std::vector<std::vector<std::string>> CorpusManifestRows() {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(CorpusPath("MANIFEST.tsv"));
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        rows.push_back(std::move(fields));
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
