// The Shannon-Fano tree builder on arbitrary descriptions. Byte 0 chooses the
// tree (literal tree of 256 symbols, or a length or distance tree of 64); the
// rest is read as the description and, once the tree stands, as code bits to
// decode, so that every tree built is also checked and walked. Each tree is
// built twice, on the fast path (decoding through its lookup) and on the
// reference path (the exchange sort, the checked insertion, the one-bit
// walk), and both must end alike with the same nodes, codes and symbols.
#include <cstdlib>
#include <vector>

#include "fuzz_entry.h"
#include "methods/dispatch.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pelvoro;
    if (size < 1) return 0;
    LocalHeader header{};
    header.Method = 6;
    header.GeneralFlags = 0x06;  // all three trees are obtained
    std::vector<std::uint8_t> built[2];
    for (int path = 0; path < 2; ++path) {
        fuzzing::FuzzEntry entry;
        entry.fixture.host.discardOutput = false;
        entry.Load({data + 1, size - 1}, header);
        SlidingWindow window{entry.fixture.sink};
        ExplodeDecoder decoder(entry.fixture.context, window,
                               path == 0 ? DecodePath::Fast : DecodePath::Reference);
        std::vector<std::uint8_t>& result = built[path];
        // A fault in the tree or in its walk is reported as Explode would report it.
        entry.Run([&] {
            if (!decoder.AllocateExplode()) return;
            const DecodeEnd end = DecodeUntilEnd([&] {
                ShannonFanoTree& tree = (data[0] & 3U) == 0   ? decoder.LiteralTree
                                        : (data[0] & 3U) == 1 ? decoder.LengthTree
                                                              : decoder.DistanceTree;
                decoder.ReadTree(tree);
                // Every word of a built tree is empty, a symbol, or a node of the array.
                const TreeNode* nodes = tree.Nodes();
                for (std::uint16_t node = 0; node <= tree.RootNode(); ++node) {
                    for (std::uint16_t word : {nodes[node].ZeroChild, nodes[node].OneChild}) {
                        if (word != EmptyWord && word > tree.RootNode()) std::abort();
                    }
                }
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(nodes);
                result.assign(bytes, bytes + (tree.RootNode() + 1U) * sizeof(TreeNode));
                for (unsigned k = 0; k <= static_cast<std::uint8_t>(decoder.EntryCount() - 1U);
                     ++k) {
                    const CodeEntry& code = decoder.Entry(static_cast<std::uint8_t>(k));
                    result.insert(result.end(), {code.BitLength, code.Symbol,
                                                 static_cast<std::uint8_t>(code.Code),
                                                 static_cast<std::uint8_t>(code.Code >> 8)});
                }
                // Decode the bits that follow the description: the fast path
                // through its lookup, the reference by the one-bit walk.
                auto& source = entry.fixture.source;
                for (int k = 0; k < 64 && source.CompressedRemaining() > 0; ++k)
                    result.push_back(path == 0 ? tree.LookUpSymbol(source)
                                               : tree.DecodeSymbol(source));
            });
            ReportDecodeEnd(entry.fixture.context, end);
        });
        // How the run ended: the console text holds any report.
        result.insert(result.end(), entry.fixture.host.output.begin(),
                      entry.fixture.host.output.end());
        decoder.FreeExplode();
    }
    if (built[0] != built[1]) std::abort();
    return 0;
}
