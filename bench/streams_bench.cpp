// The per-byte paths under every method: CrcUpdate and the run CRC, the
// budgeted NextCompressedByte, the walk over many local headers, ReadBits at the widths the
// decoders ask for, the stored copy; and each decoder on a highly repetitive input. Bytes per
// second are bytes of output (for the stream benchmarks, bytes taken or checked).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "methods/dispatch.h"
#include "methods/explode.h"
#include "methods/sliding_window.h"
#include "methods/unreduce.h"
#include "methods/unshrink.h"
#include "streams/crc32.h"
#include "support/entry_fixture.h"
#include "zipwriter/zipwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// 4194304 bytes, large enough that the per-byte work outweighs the cost of starting an iteration.
constexpr std::size_t InputSize = 4 << 20;

// A linear congruential generator with a fixed seed, so that every run measures the same bytes.
// The top byte of the state is taken because the low bits of such a generator repeat after short
// periods; the lowest one merely alternates.
Bytes NoiseInput(std::size_t size) {
    Bytes data(size);
    std::uint32_t state = 4242;
    for (auto& b : data) {
        state = state * 1103515245U + 12345U;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return data;
}

// Highly repetitive: a 61-byte line again and again, with a rare changed byte.
Bytes RepetitiveInput(std::size_t size) {
    static const char line[] = "0000 REPETITIVE RECORD, THE SAME BYTES ON EVERY LINE ......\r\n";
    Bytes data(size);
    // The modulus is the length of the line without its terminating null, so the index runs from 0
    // to 60 and the null is never copied. It must change with the text.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(line[i % 61]);
    // Overwrites in place, so the size stays the same. As 9973 is no multiple of 61, the change
    // falls on a different column each time: at 0 the '0' becomes 'A', at 9973 (column 30, letter
    // 15) the 'M' becomes 'P'.
    for (std::size_t i = 0; i < size; i += 9973) data[i] = static_cast<std::uint8_t>('A' + i % 26);
    return data;
}

// One call per byte, the baseline for the two benchmarks below, which take the same noise in
// larger pieces.
void BM_CrcUpdate(benchmark::State& state) {
    static const Bytes data = NoiseInput(InputSize);
    for (auto _ : state) {
        std::uint32_t crc = 0xFFFFFFFFU;
        for (std::uint8_t b : data) crc = pelvoro::CrcUpdate(b, crc);
        // Without a use of the result the compiler could drop the whole loop.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Hands all of the input over in a single call, so the cost of the call itself vanishes in the
// rate.
void BM_CrcUpdateRun(benchmark::State& state) {
    static const Bytes data = NoiseInput(InputSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pelvoro::CrcUpdateRun(data, 0xFFFFFFFFU));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// In the 8192-byte stretches the output buffer hands it.
void BM_CrcUpdateBlock(benchmark::State& state) {
    static const Bytes data = NoiseInput(InputSize);
    const std::span<const std::uint8_t> all(data);
    for (auto _ : state) {
        std::uint32_t crc = 0xFFFFFFFFU;
        // Each stretch continues from the CRC of the one before. The input makes 512 full
        // stretches; the minimum matters only if InputSize stops being a multiple of 8192, when
        // the last stretch is shorter.
        for (std::size_t at = 0; at < all.size(); at += 8192)
            crc = pelvoro::CrcUpdateBlock(
                all.subspan(at, std::min<std::size_t>(8192, all.size() - at)), crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Drains the source byte by byte until it reports its end. Loading the data again is needed in
// each iteration, since the loop uses it up, and is kept off the clock.
void BM_NextCompressedByte(benchmark::State& state) {
    static const Bytes data = NoiseInput(InputSize);
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(data, pelvoro::LocalHeader{});
        state.ResumeTiming();
        // Cannot overflow at this size: 4194304 bytes of at most 255 add up to 1069547520, below
        // the limit of 2147483647. A larger InputSize needs a check of this.
        std::int32_t sum = 0;
        // The 16-bit result keeps the end mark apart from data: a byte 0xFF arrives as 255, not as
        // -1.
        for (std::int16_t b = f.source.NextCompressedByte(); b != -1;
             b = f.source.NextCompressedByte()) {
            sum += b;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The walk over the local headers of many small entries: each header and its
// name read, the data skipped. Items are entries.
void BM_LocalHeaders(benchmark::State& state) {
    constexpr std::size_t Entries = 20000;
    constexpr std::uint8_t DataSize = 100;
    // Built once by the lambda and then shared by all calls. Each entry takes 30 + 17 + 100 = 147
    // bytes, which makes 2940000 for the archive; no central directory follows.
    static const Bytes archive = [] {
        Bytes bytes;
        const char name[] = "SUBDIR/F00000.DAT";
        // Leaves out the terminating null, giving 17, which must match the bytes inserted after
        // the header.
        const std::uint8_t nameLength = sizeof name - 1;
        for (std::size_t i = 0; i < Entries; ++i) {
            // The 30 bytes of a local header: signature, version 10, then zeros except for the
            // compressed size at offset 18, the plain size at 22 and the name length at 26. The
            // CRC stays zero, as this walk never decodes the data.
            const Bytes header{0x50, 0x4B, 0x03,     0x04, 10, 0, 0,          0, 0,        0,
                               0,    0,    0,        0,    0,  0, 0,          0, DataSize, 0,
                               0,    0,    DataSize, 0,    0,  0, nameLength, 0, 0,        0};
            bytes.insert(bytes.end(), header.begin(), header.end());
            bytes.insert(bytes.end(), name, name + nameLength);
            // This is the count-and-value insert: 100 copies of the low byte of i.
            bytes.insert(bytes.end(), DataSize, static_cast<std::uint8_t>(i));
        }
        return bytes;
    }();
    pelvoro::testing::EntryFixture f;
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(archive, pelvoro::LocalHeader{});
        state.ResumeTiming();
        std::size_t walked = 0;
        // ReadLocalHeader must find the next header exactly where SkipBytes leaves off; skipping a
        // wrong count would end the walk early and make it look fast.
        while (f.reader.ReadLocalHeader()) {
            f.reader.SkipBytes(f.reader.header.CompressedCount());
            ++walked;
        }
        benchmark::DoNotOptimize(walked);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Entries));
}

// range(0): the bits asked per request.
void BM_ReadBits(benchmark::State& state) {
    static const Bytes data = NoiseInput(InputSize);
    const auto width = static_cast<std::uint8_t>(state.range(0));
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(data, pelvoro::LocalHeader{});
        state.ResumeTiming();
        std::int32_t sum = 0;
        // The widest request registered below is 13 bits, at most 8191, so a value cannot be
        // mistaken for the -1 that ends the data.
        for (std::int16_t v = f.source.ReadBits(width); v != -1; v = f.source.ReadBits(width)) {
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts input bytes whatever the width, so the widths can be compared: the same 4194304 bytes
    // take 33554432 requests at 1 bit but 4194304 at 8.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Decompress over one entry's data, again and again, as the walk runs it.
void DecompressRepeatedly(benchmark::State& state, const Bytes& compressed,
                          const pelvoro::LocalHeader& header) {
    // The fixture and the decompressor outlive the iterations; only the entry is loaded anew,
    // outside the timing.
    pelvoro::testing::EntryFixture f;
    f.host.discardFiles = true;
    pelvoro::Decompressor decompressor{f.context};
    for (auto _ : state) {
        state.PauseTiming();
        f.Load(compressed, header);
        state.ResumeTiming();
        decompressor.Decompress(pelvoro::CountedString());
        f.sink.FlushOutput();
        // The header's size is the expected output, so callers must set it to the length of the
        // plain content. It is also the base of the rate below.
        if (f.sink.Written() != header.UncompressedSize) state.SkipWithError("short output");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * header.UncompressedSize));
}

// The noise serves as both compressed data and expected content, so the CRC and the plain size are
// taken from the same bytes.
void BM_StoredCopy(benchmark::State& state) {
    static const Bytes data = NoiseInput(InputSize);
    pelvoro::LocalHeader header;
    header.Crc32 = pelvoro::zipwriter::Crc32(data);
    header.UncompressedSize = static_cast<std::uint32_t>(data.size());
    DecompressRepeatedly(state, data, header);
}

// range(0): the method; range(1): the flags (implode only).
void BM_DecoderRepetitive(benchmark::State& state) {
    static const Bytes content = RepetitiveInput(InputSize);
    const auto method = static_cast<std::uint16_t>(state.range(0));
    const auto flags = static_cast<std::uint16_t>(state.range(1));
    // The method number is used both as the writer's enumerator and as the header's method, and
    // the flags go to both places too, so that the stream and its header describe the same
    // variant.
    const Bytes compressed = pelvoro::zipwriter::Compress(
        content, static_cast<pelvoro::zipwriter::Method>(method), flags);
    pelvoro::LocalHeader header;
    header.Method = method;
    header.GeneralFlags = flags;
    // Taken over the plain content, not the compressed data.
    header.Crc32 = pelvoro::zipwriter::Crc32(content);
    header.UncompressedSize = static_cast<std::uint32_t>(content.size());
    DecompressRepeatedly(state, compressed, header);
    state.counters["ratio"] =
        static_cast<double>(compressed.size()) / static_cast<double>(content.size());
}

BENCHMARK(BM_CrcUpdate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcUpdateRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CrcUpdateBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextCompressedByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocalHeaders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBits)->Arg(1)->Arg(8)->Arg(9)->Arg(13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredCopy)->Unit(benchmark::kMillisecond);
// Each pair is method and flags: 1 is shrink, 2 and 5 are reduce with factors 1 and 4, and 6 is
// implode in its four flag variants.
BENCHMARK(BM_DecoderRepetitive)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({5, 0})
    ->Args({6, 0})
    ->Args({6, 2})
    ->Args({6, 4})
    ->Args({6, 6})
    ->Unit(benchmark::kMillisecond);

}  // namespace
