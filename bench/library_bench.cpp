// pelvoro_decompress throughput, in bytes of output per second, for each
// kind of method on 1 MiB of text made by the test-archive writer: the
// decoders' own speed with the library's copy into the caller's buffer and
// its per-call set-up on top (compare BM_UnShrink*, BM_UnReduce*, BM_Explode*).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_inputs.h"
#include "library/pelvoro.h"
#include "zipwriter/zipwriter.h"

namespace {

using pelvoro::bench::Bytes;
namespace zw = pelvoro::zipwriter;

void BM_LibraryDecompress(benchmark::State& state) {
    static const Bytes content = pelvoro::bench::TextInput(1 << 20);
    const auto method = static_cast<unsigned>(state.range(0));
    const unsigned flags = method == 6 ? 6 : 0;
    Bytes compressed;
    if (method == 0) compressed = content;
    if (method == 1) compressed = zw::Shrink(content);
    if (method >= 2 && method <= 5) compressed = zw::Reduce(content, static_cast<int>(method - 1));
    if (method == 6) compressed = zw::Implode(content, zw::ImplodeOptions::FromFlags(6));
    Bytes out(content.size());
    for (auto _ : state) {
        std::size_t written = 0;
        const int result = pelvoro_decompress(method, flags, compressed.data(), compressed.size(),
                                              out.data(), out.size(), &written);
        if (result != PELVORO_OK || written != content.size()) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_LibraryDecompress)->Arg(0)->Arg(1)->Arg(4)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
