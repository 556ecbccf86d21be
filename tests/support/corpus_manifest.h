// The shared corpus beside the project: its files, and the rows of its
// manifest (path, source, licence, entry, method as "2(reduce1)", flags,
// compressed size, uncompressed size, CRC-32 in hexadecimal, unzip's verdict,
// ..., notes), each split at its tabs.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace pelvoro::testing {

inline std::string CorpusPath(const std::string& relative) {
    return std::string(PELVORO_CORPUS_DIR) + "/" + relative;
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
