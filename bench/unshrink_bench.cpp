// UnShrink throughput, in bytes of output per second, on a large text and a
// large binary input shrunk by the test-archive writer (13-bit codes and the
// writer's automatic partial clears).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "methods/unshrink.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like: words from a small vocabulary, so that long strings are learnt.
Bytes UnShrinkTextInput(std::size_t size) {
    static const char* const words[] = {"the ",    "shrunk ", "archive ", "prefix ", "suffix ",
                                        "code ",   "table ",  "free ",    "clear ",  "of ",
                                        "string ", "node ",   "child ",   "width ",  "data\r\n"};
    Bytes data;
    std::uint32_t state = 1234;
    while (data.size() < size) {
        state = state * 1103515245U + 12345U;
        const std::string word = words[(state >> 16) % std::size(words)];
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

// Binary-like: noise over the whole byte range with short runs and repeated
// records, so that strings stay short and the table fills and clears often.
Bytes UnShrinkBinaryInput(std::size_t size) {
    Bytes data(size);
    std::uint32_t state = 777;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245U + 12345U;
        const unsigned choice = state >> 28;
        if (i >= 64 && choice < 4) {
            data[i] = data[i - 64];
        } else if (i > 0 && choice < 7) {
            data[i] = data[i - 1];
        } else {
            data[i] = static_cast<std::uint8_t>(state >> 20);
        }
    }
    return data;
}

void RunUnShrink(benchmark::State& state, const Bytes& content) {
    pelvoro::zipwriter::ShrinkStats stats;
    const Bytes compressed = pelvoro::zipwriter::Shrink(content, {}, &stats);
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    f.host.discardOutput = true;
    pelvoro::LocalHeader header;
    header.Method = 1;
    header.UncompressedSize = static_cast<std::uint32_t>(content.size());
    pelvoro::UnShrinkDecoder decoder{f.context};
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        if (!decoder.AllocateUnShrink()) state.SkipWithError("no memory");
        decoder.UnShrink();
        decoder.FreeUnShrink();
        f.sink.FlushOutput();
        if (f.sink.BytesWritten != content.size()) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
    state.counters["clears"] = static_cast<double>(stats.partialClears);
}

void BM_UnShrinkText(benchmark::State& state) {
    static const Bytes content = UnShrinkTextInput(8 << 20);
    RunUnShrink(state, content);
}

void BM_UnShrinkBinary(benchmark::State& state) {
    static const Bytes content = UnShrinkBinaryInput(8 << 20);
    RunUnShrink(state, content);
}

}  // namespace

BENCHMARK(BM_UnShrinkText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnShrinkBinary)->Unit(benchmark::kMillisecond);
