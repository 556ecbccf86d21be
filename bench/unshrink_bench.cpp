// UnShrink throughput, in bytes of output per second, on a large text and a
// large binary input shrunk by the test-archive writer (13-bit codes and the
// writer's automatic partial clears).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "methods/unshrink.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using pelvoro::bench::Bytes;

void RunUnShrink(benchmark::State& state, const Bytes& content, bool useFastLoop = true) {
    pelvoro::zipwriter::ShrinkStats stats;
    const Bytes compressed = pelvoro::zipwriter::Shrink(content, {}, &stats);
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    f.host.discardOutput = true;
    pelvoro::LocalHeader header;
    header.Method = 1;
    header.UncompressedSize = static_cast<std::uint32_t>(content.size());
    pelvoro::UnShrinkDecoder decoder{
        f.context, useFastLoop ? pelvoro::DecodePath::Fast : pelvoro::DecodePath::Reference};
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        if (!decoder.AllocateUnShrink()) state.SkipWithError("no memory");
        decoder.UnShrink();
        decoder.FreeUnShrink();
        f.sink.FlushOutput();
        if (f.sink.Written() != content.size()) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
    state.counters["clears"] = static_cast<double>(stats.partialClears);
}

void BM_UnShrinkText(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::TextInput(8 << 20);
    RunUnShrink(state, content);
}

void BM_UnShrinkBinary(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::BinaryInput(8 << 20);
    RunUnShrink(state, content);
}

// Already compressed data looks like noise to the encoder: literals and
// strings of two or three bytes, and a partial clear every few thousand codes.
void BM_UnShrinkNoise(benchmark::State& state) {
    static const Bytes content = [] {
        Bytes data(8 << 20);
        std::uint64_t x = 88172645463325252ULL;
        for (auto& byte : data) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            byte = static_cast<std::uint8_t>(x >> 32);
        }
        return data;
    }();
    RunUnShrink(state, content);
}

// The code-by-code reference, for comparison.
void BM_UnShrinkTextReference(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::TextInput(8 << 20);
    RunUnShrink(state, content, false);
}

void BM_UnShrinkBinaryReference(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::BinaryInput(8 << 20);
    RunUnShrink(state, content, false);
}

}  // namespace

BENCHMARK(BM_UnShrinkText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnShrinkBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnShrinkNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnShrinkTextReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnShrinkBinaryReference)->Unit(benchmark::kMillisecond);
