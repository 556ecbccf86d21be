// Explode throughput, in bytes of output per second, for each of the four
// variants (flags 0, 2, 4, 6), on inputs imploded by the test-archive writer;
// and on the imploded entries of a real archive, when the environment
// variable PELVORO_BENCH_IMPLODED names one (bench/gather_imploded.py makes
// such archives from the corpus).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using pelvoro::bench::Bytes;

// Runs one content through Explode under the flags in range(0). The content is imploded once,
// before the loop, so that the encoder's cost is not measured; the fixture, window and decoder are
// built once too and reused by every iteration.
void RunExplode(benchmark::State& state, const Bytes& content) {
    const auto flags = static_cast<std::uint16_t>(state.range(0));
    // The same flags choose the encoder's variant here and go into the header below; the two must
    // agree, as the decoder learns the variant from the header.
    const Bytes compressed =
        pelvoro::zipwriter::Implode(content, pelvoro::zipwriter::ImplodeOptions::FromFlags(flags));
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    pelvoro::LocalHeader header;
    header.Method = 6;
    header.GeneralFlags = flags;
    header.UncompressedSize = static_cast<std::uint32_t>(content.size());
    pelvoro::SlidingWindow window{f.sink};
    pelvoro::ExplodeDecoder decoder{f.context, window};
    for (auto _ : state) {
        // Only the reloading of the compressed entry is kept off the clock. Allocation, decoding,
        // release and the flush are all timed, so the figure is the cost of a whole entry.
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        if (!decoder.AllocateExplode()) state.SkipWithError("no memory");
        decoder.Explode();
        decoder.FreeExplode();
        f.sink.FlushOutput();
        // Guards the figure: the rate below assumes that each iteration produced the full content,
        // so a decoder that stops early must not pass for a fast one.
        if (f.sink.Written() != content.size()) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    // Compressed size over plain size: 0.25 would mean four bytes of output for each compressed
    // byte.
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
}

void BM_ExplodeText(benchmark::State& state) {
    // Static, so that the 1048576 bytes are generated on the first call only; the library may call
    // the function several times for each of the four flag values.
    static const Bytes content = pelvoro::bench::TextInput(1 << 20);
    RunExplode(state, content);
}

void BM_ExplodeBinary(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::BinaryInput(1 << 20);
    RunExplode(state, content);
}

// The imploded entries of an archive, walked by their local headers; entries
// whose sizes follow their data are passed over.
struct ImplodedEntry {
    pelvoro::LocalHeader header;
    Bytes compressed;
};

// A file that cannot be opened gives empty data and so an empty list, which the caller reports as
// having no imploded entries.
std::vector<ImplodedEntry> ReadImploded(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Little-endian and without a bounds check: the loop's test that 30 bytes remain covers the
    // header offsets read below, the last being 28 and 29.
    const auto word = [&data](std::size_t at) {
        return static_cast<std::uint32_t>(data[at] | data[at + 1] << 8);
    };
    // Low word first: the bytes 50 4B 03 04 give 0x4B50 and 0x0403, joined to 0x04034B50.
    const auto dword = [&](std::size_t at) { return word(at) | word(at + 2) << 16; };
    std::vector<ImplodedEntry> entries;
    std::size_t at = 0;
    // The walk ends at the first position without a local header signature, such as the start of
    // the central directory.
    while (at + 30 <= data.size() && dword(at) == 0x04034B50U) {
        ImplodedEntry entry;
        entry.header.GeneralFlags = static_cast<std::uint16_t>(word(at + 6));
        entry.header.Method = static_cast<std::uint16_t>(word(at + 8));
        entry.header.Crc32 = dword(at + 14);
        // Kept apart from the entry, which may be moved from before the walk advances by this
        // size.
        const std::uint32_t compressedSize = dword(at + 18);
        entry.header.UncompressedSize = dword(at + 22);
        // The fixed header is 30 bytes, followed by the name and the extra field: at 0, with a
        // name of 8 bytes and no extra field, the data starts at 38.
        const std::size_t start = at + 30 + word(at + 26) + word(at + 28);
        // An entry cut off by the end of the file ends the walk; those already gathered are kept.
        if (start + compressedSize > data.size()) break;
        entry.compressed.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                                data.begin() + static_cast<std::ptrdiff_t>(start + compressedSize));
        if (entry.header.Method == 6 && (entry.header.GeneralFlags & 0x0008U) == 0)
            entries.push_back(std::move(entry));
        // Reached for entries of other methods as well, so that imploded ones behind them are
        // still found.
        at = start + compressedSize;
    }
    return entries;
}

// One iteration decodes every gathered entry once. Loading each entry and closing it are timed
// here, unlike in RunExplode, so the two rates are not directly comparable.
void BM_ExplodeArchive(benchmark::State& state) {
    const char* path = std::getenv("PELVORO_BENCH_IMPLODED");
    if (path == nullptr) {
        state.SkipWithError("PELVORO_BENCH_IMPLODED names no archive");
        return;
    }
    const std::vector<ImplodedEntry> entries = ReadImploded(path);
    if (entries.empty()) {
        state.SkipWithError("no imploded entries");
        return;
    }
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    pelvoro::SlidingWindow window{f.sink};
    pelvoro::ExplodeDecoder decoder{f.context, window};
    // Summed over all iterations, so it goes to SetBytesProcessed as it stands, without a factor
    // for the iteration count.
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (const ImplodedEntry& entry : entries) {
            f.Load(entry.compressed, entry.header);
            if (!decoder.AllocateExplode()) state.SkipWithError("no memory");
            decoder.Explode();
            decoder.FreeExplode();
            bytes += static_cast<std::int64_t>(f.sink.Written());
            // Closed, so that the host's open files do not pile up.
            f.sink.CloseOutput(entry.header.ModTime, entry.header.ModDate);
            f.reader.CloseArchive();
        }
    }
    state.SetBytesProcessed(bytes);
    state.counters["entries"] = static_cast<double>(entries.size());
}

BENCHMARK(BM_ExplodeArchive)->Unit(benchmark::kMillisecond);
// The arguments are the general-purpose flags that RunExplode reads as range(0): bit 1 selects the
// 8192-byte window, bit 2 the literal tree, which gives the four combinations.
BENCHMARK(BM_ExplodeText)->Arg(0)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeBinary)->Arg(0)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
