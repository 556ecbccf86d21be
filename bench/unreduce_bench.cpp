// UnReduce throughput, in bytes of output per second, for each compression
// factor, on inputs reduced by the test-archive writer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using pelvoro::bench::Bytes;

void RunUnReduce(benchmark::State& state, const Bytes& content, bool fastLoop = true) {
    const int factor = static_cast<int>(state.range(0));
    const Bytes compressed = pelvoro::zipwriter::Reduce(content, factor);
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    pelvoro::LocalHeader header;
    header.Method = static_cast<std::uint16_t>(factor + 1);
    header.UncompressedSize = static_cast<std::uint32_t>(content.size());
    pelvoro::SlidingWindow window{f.sink};
    pelvoro::UnReduceDecoder decoder{
        f.context, window, fastLoop ? pelvoro::DecodePath::Fast : pelvoro::DecodePath::Reference};
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        if (!decoder.AllocateUnReduce()) state.SkipWithError("no memory");
        decoder.UnReduce();
        decoder.FreeUnReduce();
        f.sink.FlushOutput();
        if (f.sink.Written() != content.size()) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
}

void BM_UnReduceText(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::TextInput(1 << 20);
    RunUnReduce(state, content);
}

void BM_UnReduceBinary(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::BinaryInput(1 << 20);
    RunUnReduce(state, content);
}

// Text, binary records, a run of zeros and noise, one after the other: the
// kinds of content an archive of mixed files holds.
void BM_UnReduceMixed(benchmark::State& state) {
    static const Bytes content = [] {
        Bytes data = pelvoro::bench::TextInput(1 << 20);
        const Bytes binary = pelvoro::bench::BinaryInput(1 << 20);
        data.insert(data.end(), binary.begin(), binary.end());
        data.insert(data.end(), 1 << 18, 0);
        std::uint32_t seed = 4242;
        for (int n = 0; n < (1 << 18); ++n) {
            seed = seed * 1103515245U + 12345U;
            data.push_back(static_cast<std::uint8_t>(seed >> 24));
        }
        return data;
    }();
    RunUnReduce(state, content);
}

// Small entries, where the fast loop's set-up weighs most: the second
// argument is 1 for the fast loop, 0 for the byte-by-byte reference.
void BM_UnReduceSmall(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::TextInput(2048);
    RunUnReduce(state, content, state.range(1) != 0);
}

BENCHMARK(BM_UnReduceText)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnReduceBinary)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnReduceMixed)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnReduceSmall)->ArgsProduct({{1, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
