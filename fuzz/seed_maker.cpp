// Writes seed inputs for the fuzz targets from the test-archive writer: for
// each target a handful of well-formed inputs in the target's own layout
// (option bytes, then the compressed data), so that the fuzzer starts from
// data that reaches deep into the decoders.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "zipwriter/zipwriter.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using pelvoro::zipwriter::Method;

void Save(const fs::path& directory, const std::string& name, const Bytes& bytes) {
    fs::create_directories(directory);
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Byte 0, then the uncompressed size as two little-endian bytes, then data.
Bytes WithOptions(std::uint8_t first, std::size_t size, const Bytes& data) {
    Bytes input{first, static_cast<std::uint8_t>(size & 0xFFU),
                static_cast<std::uint8_t>((size >> 8) & 0xFFU)};
    input.insert(input.end(), data.begin(), data.end());
    return input;
}

// Plain inputs of a few kinds: repetitive text, a byte ramp, runs of the
// reduce marker 144, and pseudo-random bytes that barely compress.
std::vector<std::pair<std::string, Bytes>> Contents() {
    std::vector<std::pair<std::string, Bytes>> contents;
    std::string text;
    for (int k = 0; text.size() < 6000; ++k)
        text += "El archivo " + std::to_string(k % 37) + " fue comprimido en 1991.\r\n";
    contents.emplace_back("text", Bytes(text.begin(), text.end()));
    Bytes ramp;
    for (int k = 0; k < 3000; ++k) ramp.push_back(static_cast<std::uint8_t>(k * 7 % 256));
    contents.emplace_back("ramp", ramp);
    contents.emplace_back("marker", Bytes(700, 144));
    Bytes noise;
    std::uint32_t state = 12345;
    for (int k = 0; k < 2000; ++k) {
        state = state * 1103515245U + 12345U;
        noise.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    contents.emplace_back("noise", noise);
    contents.emplace_back("short", Bytes{'a', 'b', 'a', 'b', 'a', 'b', 'c'});
    return contents;
}

std::uint32_t Little(const Bytes& bytes, std::size_t at, unsigned width) {
    std::uint32_t value = 0;
    for (unsigned k = 0; k < width; ++k)
        value |= static_cast<std::uint32_t>(bytes[at + k]) << (8 * k);
    return value;
}

// An input of the library's target: the method, the flags and the output size
// in fours (the size rounded up), then the compressed data.
Bytes LibraryInput(unsigned method, unsigned flags, std::size_t size, const Bytes& data) {
    const std::size_t fours = std::min<std::size_t>((size + 3) / 4, 0xFFFF);
    Bytes input{static_cast<std::uint8_t>(method), static_cast<std::uint8_t>(flags),
                static_cast<std::uint8_t>(fours), static_cast<std::uint8_t>(fours >> 8)};
    input.insert(input.end(), data.begin(), data.end());
    return input;
}

// The archives of a corpus folder: each whole archive for the walk (behind
// its two option bytes), and the data of every shrunk, reduced and imploded
// entry, found by following the local headers, for the decoder targets and
// the library's.
void SeedsFromCorpus(const fs::path& corpus, const fs::path& root) {
    constexpr std::size_t Largest = 1U << 16;  // the fuzzers take no more
    int number = 0;
    for (const auto& file : fs::recursive_directory_iterator(corpus)) {
        if (!file.is_regular_file()) continue;
        std::ifstream in(file.path(), std::ios::binary);
        const Bytes archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (archive.size() < 4 || Little(archive, 0, 4) != 0x04034B50U) continue;
        const std::string name = "corpus" + std::to_string(number++);
        Bytes walk{0x55, 0x00};
        walk.insert(
            walk.end(), archive.begin(),
            archive.begin() + static_cast<std::ptrdiff_t>(std::min(archive.size(), Largest)));
        Save(root / "walk", name, walk);
        std::size_t at = 0;
        for (int entry = 0; at + 30 <= archive.size() && Little(archive, at, 4) == 0x04034B50U;
             ++entry) {
            const auto flags = static_cast<std::uint8_t>(Little(archive, at + 6, 2));
            const auto method = Little(archive, at + 8, 2);
            const std::size_t compressed = Little(archive, at + 18, 4);
            const std::size_t size = std::min<std::size_t>(Little(archive, at + 22, 4), 0xFFFF);
            const std::size_t start =
                at + 30 + Little(archive, at + 26, 2) + Little(archive, at + 28, 2);
            if (start > archive.size() || compressed > archive.size() - start) break;
            const Bytes data(archive.begin() + static_cast<std::ptrdiff_t>(start),
                             archive.begin() + static_cast<std::ptrdiff_t>(
                                                   start + std::min(compressed, Largest)));
            const std::string entryName = name + "-" + std::to_string(entry);
            if (method == 1) Save(root / "unshrink", entryName, data);
            if (method >= 2 && method <= 5)
                Save(root / "unreduce", entryName,
                     WithOptions(static_cast<std::uint8_t>(method - 2), size, data));
            if (method == 6) Save(root / "explode", entryName, WithOptions(flags, size, data));
            if (method <= 6)
                Save(root / "library", entryName, LibraryInput(method, flags, size, data));
            at = start + compressed;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: fuzz_seeds OUTPUT-DIRECTORY [CORPUS-DIRECTORY]\n";
        return 2;
    }
    if (argc == 3) SeedsFromCorpus(argv[2], argv[1]);
    namespace zw = pelvoro::zipwriter;
    const fs::path root = argv[1];
    for (const auto& [name, content] : Contents()) {
        // UnShrink takes the stream alone; a partial clear and a widening
        // early on reach the control codes.
        Save(root / "unshrink", name, zw::Shrink(content));
        zw::ShrinkOptions options;
        options.widenAt = {40};
        options.clearAt = {80, 200};
        Save(root / "unshrink", name + "-clear", zw::Shrink(content, options));
        for (int factor = 1; factor <= 4; ++factor) {
            Save(root / "unreduce", name + "-" + std::to_string(factor),
                 WithOptions(static_cast<std::uint8_t>(factor - 1), content.size(),
                             zw::Reduce(content, factor)));
        }
        for (std::uint8_t flags : {0, 2, 4, 6}) {
            zw::ImplodeOptions options6 = zw::ImplodeOptions::FromFlags(flags);
            Save(root / "explode", name + "-" + std::to_string(flags),
                 WithOptions(flags, content.size(), zw::Implode(content, options6)));
        }
        Save(root / "library", name + "-0", LibraryInput(0, 0, content.size(), content));
        Save(root / "library", name + "-1",
             LibraryInput(1, 0, content.size(), zw::Shrink(content)));
        Save(root / "library", name + "-4",
             LibraryInput(4, 0, content.size(), zw::Reduce(content, 3)));
        Save(root / "library", name + "-6",
             LibraryInput(6, 6, content.size(),
                          zw::Implode(content, zw::ImplodeOptions::FromFlags(6))));
        zw::Archive archive;
        archive.Add(name + ".TXT", content, Method::Stored);
        archive.Add(name + ".SHR", content, Method::Shrink);
        archive.Add(name + ".RED", content, Method::Reduce2);
        archive.Add(name + ".IMP", content, Method::Implode, zw::ImplodeWindow8k);
        Bytes walk{0x55, 0x00};
        Bytes bytes = archive.Bytes();
        walk.insert(walk.end(), bytes.begin(), bytes.end());
        Save(root / "walk", name, walk);
        // The same archive tested, piped and listed.
        for (const auto& [mode, suffix] : {std::pair{0x02, "-t"}, {0x04, "-p"}, {0x06, "-l"}}) {
            walk[1] = static_cast<std::uint8_t>(mode);
            Save(root / "walk", name + suffix, walk);
        }
    }
    // Tree descriptions: the byte frequencies of the text cut to 16 bits at
    // most, a flat 64-symbol tree, a two-symbol tree, and lengths that leave
    // room (which decode into the incorrect-code report).
    std::vector<std::uint64_t> frequencies(256, 1);
    const auto contents = Contents();
    for (std::uint8_t b : contents[0].second) ++frequencies[b];
    struct Tree {
        std::string name;
        std::uint8_t which;  // 0 literal, 1 length, 2 distance
        Bytes description;
    };
    const Tree trees[] = {
        {"literal", 0, zw::DescribeTree(zw::CodeLengths(frequencies))},
        {"flat64", 1, Bytes{3, 0xF5, 0xF5, 0xF5, 0xF5}},
        {"pair", 2, Bytes{0, 0x10}},
        {"sparse", 2, Bytes{1, 0x01, 0x22}},
    };
    for (const auto& [name, which, description] : trees) {
        Bytes input{which};
        input.insert(input.end(), description.begin(), description.end());
        for (int k = 0; k < 16; ++k) input.push_back(static_cast<std::uint8_t>(k * 37));
        Save(root / "tree", name, input);
    }
    return 0;
}
