// pelvoro-zipwrite: builds a test archive from files, one entry per file.
//
//   pelvoro-zipwrite OUT.ZIP [option...] [NAME=]FILE ...
//
// Options apply to the files that follow them:
//   --method N        0 stored, 1 shrink, 2..5 reduce (factor 1..4), 6 implode
//   --flags F         general-purpose flags (implode: 2 = 8K window, 4 = 3 trees)
//   --trees huffman|split   implode: Huffman code lengths (the default) or a
//                     Shannon-Fano split of the counts, with long flat tails
//   --tree-sample N   implode: the trees fitted to the first N bytes' items only
//   --tree-bytes      implode: the literal tree fitted to the bytes' counts,
//                     those in copies too
//   --tree-report     implode: each tree's code lengths (symbols and items of
//                     each length) on standard error
//   --date YYYY-MM-DD and --time HH:MM:SS   the entries' DOS date and time
// and, for the whole archive:
//   --stub FILE       FILE's bytes in front of the archive (a self-extracting program)
//   --stub-offsets archive   offsets counted from the archive's start, not the file's
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "zipwriter/zipwriter.h"

namespace {

using pelvoro::zipwriter::Archive;
using pelvoro::zipwriter::Method;

int Usage() {
    std::cerr
        << "usage: pelvoro-zipwrite OUT.ZIP [--method N] [--flags F] [--trees huffman|split]\n"
           "                        [--tree-sample N] [--tree-bytes] [--tree-report]\n"
           "                        [--date YYYY-MM-DD] [--time HH:MM:SS]\n"
           "                        [--stub FILE [--stub-offsets archive]] [NAME=]FILE ...\n";
    return 2;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Reaching the end of the file is not an error, so an empty file succeeds with no bytes.
    return !file.bad();
}

// One line per tree: "length:symbols/items" for each length in use, then the
// share of the entry's items whose codes are longer than 9 bits.
void PrintReport(const std::string& name, const pelvoro::zipwriter::TreeReport& report,
                 bool literalTree) {
    const auto print = [&](const char* label, const pelvoro::zipwriter::TreeReport::Tree& tree) {
        std::uint64_t items = 0;
        std::uint64_t longItems = 0;
        std::uint32_t longSymbols = 0;
        std::cerr << name << " " << label << ":";
        for (unsigned length = 1; length <= 16; ++length) {
            items += tree.items[length];
            if (length > 9) {
                longItems += tree.items[length];
                longSymbols += tree.symbols[length];
            }
            if (tree.symbols[length] != 0) {
                std::cerr << " " << length << ":" << tree.symbols[length] << "/"
                          << tree.items[length];
            }
        }
        char share[32];
        std::snprintf(
            share, sizeof share, "%.1f",
            items == 0 ? 0.0 : 100.0 * static_cast<double>(longItems) / static_cast<double>(items));
        std::cerr << "; longer than 9 bits: " << longSymbols << " codes, " << share
                  << " % of items\n";
    };
    if (literalTree) print("literal", report.literal);
    print("length", report.length);
    print("distance", report.distance);
}

// Accepts both kinds of slash: "dir/a.txt" gives "a.txt", and a path without one is returned
// whole.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string output;
    Archive archive;
    int year = 1995, month = 6, day = 15, hour = 12, minute = 0, second = 0;
    Method method = Method::Stored;
    std::uint16_t flags = 0;
    auto lengths = pelvoro::zipwriter::TreeLengths::Huffman;
    std::size_t files = 0;
    std::size_t sampleBytes = 0;
    bool literalsFromBytes = false;
    bool treeReport = false;
    std::vector<std::uint8_t> stub;
    auto stubOffsets = pelvoro::zipwriter::StubOffsets::FromFileStart;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        try {
            if (arg == "--method" && hasValue) {
                const unsigned long number = std::stoul(args[++i]);
                if (number > 6) return Usage();
                method = static_cast<Method>(number);
            } else if (arg == "--flags" && hasValue) {
                flags = static_cast<std::uint16_t>(std::stoul(args[++i], nullptr, 0));
            } else if (arg == "--trees" && hasValue) {
                const std::string& kind = args[++i];
                if (kind != "huffman" && kind != "split") return Usage();
                lengths = kind == "split" ? pelvoro::zipwriter::TreeLengths::ShannonFano
                                          : pelvoro::zipwriter::TreeLengths::Huffman;
            } else if (arg == "--tree-sample" && hasValue) {
                sampleBytes = std::stoul(args[++i]);
            } else if (arg == "--tree-bytes") {
                literalsFromBytes = true;
            } else if (arg == "--tree-report") {
                treeReport = true;
            } else if (arg == "--date" && hasValue) {
                if (std::sscanf(args[++i].c_str(), "%d-%d-%d", &year, &month, &day) != 3) {
                    return Usage();
                }
            } else if (arg == "--time" && hasValue) {
                if (std::sscanf(args[++i].c_str(), "%d:%d:%d", &hour, &minute, &second) != 3) {
                    return Usage();
                }
            } else if (arg == "--stub" && hasValue) {
                if (!ReadFile(args[++i], stub)) {
                    std::cerr << "pelvoro-zipwrite: cannot read " << args[i] << "\n";
                    return 1;
                }
            } else if (arg == "--stub-offsets" && hasValue) {
                if (args[++i] != "archive" && args[i] != "file") return Usage();
                stubOffsets = args[i] == "archive"
                                  ? pelvoro::zipwriter::StubOffsets::FromArchiveStart
                                  : pelvoro::zipwriter::StubOffsets::FromFileStart;
            } else if (arg.rfind("--", 0) == 0) {
                return Usage();
            } else if (output.empty()) {
                output = arg;
            } else {
                const std::size_t equals = arg.find('=');
                const std::string path = equals == std::string::npos ? arg : arg.substr(equals + 1);
                const std::string name =
                    equals == std::string::npos ? BaseName(arg) : arg.substr(0, equals);
                std::vector<std::uint8_t> content;
                if (!ReadFile(path, content)) {
                    std::cerr << "pelvoro-zipwrite: cannot read " << path << "\n";
                    return 1;
                }
                archive.SetTimestamp(pelvoro::zipwriter::DosDate(year, month, day),
                                     pelvoro::zipwriter::DosTime(hour, minute, second));
                if (method == Method::Implode) {
                    auto options = pelvoro::zipwriter::ImplodeOptions::FromFlags(flags);
                    options.lengths = lengths;
                    options.sampleBytes = sampleBytes;
                    options.literalsFromBytes = literalsFromBytes;
                    pelvoro::zipwriter::TreeReport report;
                    if (treeReport) options.report = &report;
                    archive.AddCompressed(name, content, method,
                                          pelvoro::zipwriter::Implode(content, options), flags);
                    if (treeReport) PrintReport(name, report, options.literalTree);
                } else {
                    archive.Add(name, content, method, flags);
                }
                ++files;
            }
        } catch (const std::exception&) {
            return Usage();
        }
    }
    if (output.empty() || files == 0) return Usage();
    if (!stub.empty()) archive.PrependStub(stub, stubOffsets);
    if (!archive.WriteTo(output)) {
        std::cerr << "pelvoro-zipwrite: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}
