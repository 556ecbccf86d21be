// UnReduce throughput, in bytes of output per second, for each compression
// factor, on inputs reduced by the test-archive writer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like: words from a small vocabulary, so both copies and follower
// indexes occur, as in the archives the format was made for.
Bytes TextInput(std::size_t size) {
    static const char* const words[] = {"the ",   "window ",  "follower ", "set ",    "of ",
                                        "byte ",  "copy ",    "length ",   "144 ",    "marker ",
                                        "entry ", "data\r\n", "reduced ",  "factor ", "distance "};
    Bytes data;
    std::uint32_t state = 12345;
    while (data.size() < size) {
        state = state * 1103515245U + 12345U;
        const std::string word = words[(state >> 16) % std::size(words)];
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

// Binary-like: short runs and noise over a 64-value alphabet.
Bytes BinaryInput(std::size_t size) {
    Bytes data(size);
    std::uint32_t state = 777;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245U + 12345U;
        data[i] = (state >> 28) < 5 && i > 0 ? data[i - 1] : static_cast<std::uint8_t>(state >> 26);
    }
    return data;
}

void RunUnReduce(benchmark::State& state, const Bytes& content) {
    const int factor = static_cast<int>(state.range(0));
    const Bytes compressed = pelvoro::zipwriter::Reduce(content, factor);
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    pelvoro::LocalHeader header;
    header.Method = static_cast<std::uint16_t>(factor + 1);
    header.UncompressedSize = static_cast<std::uint32_t>(content.size());
    pelvoro::SlidingWindow window{f.sink};
    pelvoro::UnReduceDecoder decoder{f.context, window};
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        if (!decoder.AllocateUnReduce()) state.SkipWithError("no memory");
        decoder.UnReduce();
        decoder.FreeUnReduce();
        f.sink.FlushOutput();
        if (f.sink.BytesWritten != content.size()) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
}

void BM_UnReduceText(benchmark::State& state) {
    static const Bytes content = TextInput(1 << 20);
    RunUnReduce(state, content);
}

void BM_UnReduceBinary(benchmark::State& state) {
    static const Bytes content = BinaryInput(1 << 20);
    RunUnReduce(state, content);
}

BENCHMARK(BM_UnReduceText)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnReduceBinary)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace
