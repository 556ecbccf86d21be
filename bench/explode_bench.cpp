// Explode throughput, in bytes of output per second, for each of the four
// variants (flags 0, 2, 4, 6), on inputs imploded by the test-archive writer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_inputs.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using pelvoro::bench::Bytes;

void RunExplode(benchmark::State& state, const Bytes& content) {
    const auto flags = static_cast<std::uint16_t>(state.range(0));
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
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        if (!decoder.AllocateExplode()) state.SkipWithError("no memory");
        decoder.Explode();
        decoder.FreeExplode();
        f.sink.FlushOutput();
        if (f.sink.Written() != content.size()) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
}

void BM_ExplodeText(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::TextInput(1 << 20);
    RunExplode(state, content);
}

void BM_ExplodeBinary(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::BinaryInput(1 << 20);
    RunExplode(state, content);
}

BENCHMARK(BM_ExplodeText)->Arg(0)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplodeBinary)->Arg(0)->Arg(2)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
