#include "streams/crc32.h"

#include "platform/processor.h"
#include "streams/crc32_paths.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(PELVORO_PORTABLE)
#include <immintrin.h>
#define PELVORO_CRC_FOLDING 1
#endif

namespace pelvoro {

#ifdef PELVORO_CRC_FOLDING
namespace {

// x^n modulo the CRC polynomial x^32 + 0x04C11DB7, in the plain bit order
// (bit d is the coefficient of x^d).
constexpr std::uint32_t XPowerModP(unsigned n) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= 0x104C11DB7ULL;
    }
    return static_cast<std::uint32_t>(r);
}

// A polynomial of degree below 32 in the reflected order of a 64-bit lane,
// where bit 63 - d holds the coefficient of x^d.
constexpr std::uint64_t Reflected(std::uint32_t polynomial) {
    std::uint64_t out = 0;
    for (unsigned d = 0; d < 32; ++d)
        if (((polynomial >> d) & 1U) != 0) out |= std::uint64_t{1} << (63 - d);
    return out;
}

// Moving a 128-bit block of the message distance bits further on multiplies
// its first (low) lane by x^(distance + 64) and its second by x^distance. A
// carry-less product of two reflected lanes comes out one degree too low when
// read back as a reflected 128-bit block, so each constant is one degree less.
constexpr std::uint64_t FirstLane(unsigned distance) {
    return Reflected(XPowerModP(distance + 64 - 1));
}
constexpr std::uint64_t SecondLane(unsigned distance) {
    return Reflected(XPowerModP(distance - 1));
}

constexpr std::uint64_t Fold1024First = FirstLane(1024);
constexpr std::uint64_t Fold1024Second = SecondLane(1024);
constexpr std::uint64_t Fold512First = FirstLane(512);
constexpr std::uint64_t Fold512Second = SecondLane(512);
constexpr std::uint64_t Fold128First = FirstLane(128);
constexpr std::uint64_t Fold128Second = SecondLane(128);

[[gnu::target("pclmul,sse2"), gnu::always_inline]] inline __m128i Fold(__m128i block,
                                                                       __m128i constants,
                                                                       __m128i into) {
    const __m128i first = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i second = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), into);
}

// Folds the whole blocks of the n bytes at p into the block x, then answers
// the register after the rest. The last block is a message of 16 bytes whose
// CRC from a zero register is the CRC of everything folded into it.
[[gnu::target("pclmul,sse2")]] std::uint32_t FinishFolding(__m128i x, const std::uint8_t* p,
                                                           std::size_t n) {
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(Fold128Second), static_cast<long long>(Fold128First));
    for (; n >= 16; p += 16, n -= 16)
        x = Fold(x, by128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return CrcUpdateRun(std::span(p, n), CrcUpdateRun(last, 0));
}

[[gnu::target("pclmul,sse2")]] std::uint32_t CrcFolding(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    const auto load = [](const std::uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    // The register enters as the first four message bytes XORed with it; the
    // message is then folded, four blocks at a time, into one last block.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load(p + 16);
    __m128i x2 = load(p + 32);
    __m128i x3 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i by512 =
        _mm_set_epi64x(static_cast<long long>(Fold512Second), static_cast<long long>(Fold512First));
    while (n >= 64) {
        x0 = Fold(x0, by512, load(p));
        x1 = Fold(x1, by512, load(p + 16));
        x2 = Fold(x2, by512, load(p + 32));
        x3 = Fold(x3, by512, load(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(Fold128Second), static_cast<long long>(Fold128First));
    x1 = Fold(x0, by128, x1);
    x2 = Fold(x1, by128, x2);
    x3 = Fold(x2, by128, x3);
    return FinishFolding(x3, p, n);
}

[[gnu::target("vpclmulqdq,avx2,pclmul"), gnu::always_inline]] inline __m256i Fold(__m256i blocks,
                                                                                  __m256i constants,
                                                                                  __m256i into) {
    const __m256i first = _mm256_clmulepi64_epi128(blocks, constants, 0x00);
    const __m256i second = _mm256_clmulepi64_epi128(blocks, constants, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(first, second), into);
}

[[gnu::target("vpclmulqdq,avx2,pclmul"), gnu::always_inline]] inline __m256i LoadTwo(
    const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The same folding two blocks per register: four registers, each holding two
// consecutive blocks, move 128 bytes on per step.
[[gnu::target("vpclmulqdq,avx2,pclmul")]] std::uint32_t CrcFoldingWide(
    std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    __m256i y0 =
        _mm256_xor_si256(LoadTwo(p), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
    __m256i y1 = LoadTwo(p + 32);
    __m256i y2 = LoadTwo(p + 64);
    __m256i y3 = LoadTwo(p + 96);
    p += 128;
    n -= 128;
    const __m256i by1024 = _mm256_set_epi64x(
        static_cast<long long>(Fold1024Second), static_cast<long long>(Fold1024First),
        static_cast<long long>(Fold1024Second), static_cast<long long>(Fold1024First));
    while (n >= 128) {
        y0 = Fold(y0, by1024, LoadTwo(p));
        y1 = Fold(y1, by1024, LoadTwo(p + 32));
        y2 = Fold(y2, by1024, LoadTwo(p + 64));
        y3 = Fold(y3, by1024, LoadTwo(p + 96));
        p += 128;
        n -= 128;
    }
    // The eight blocks in message order, folded one into the next.
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(Fold128Second), static_cast<long long>(Fold128First));
    __m128i x = _mm256_castsi256_si128(y0);
    x = Fold(x, by128, _mm256_extracti128_si256(y0, 1));
    x = Fold(x, by128, _mm256_castsi256_si128(y1));
    x = Fold(x, by128, _mm256_extracti128_si256(y1, 1));
    x = Fold(x, by128, _mm256_castsi256_si128(y2));
    x = Fold(x, by128, _mm256_extracti128_si256(y2, 1));
    x = Fold(x, by128, _mm256_castsi256_si128(y3));
    x = Fold(x, by128, _mm256_extracti128_si256(y3, 1));
    return FinishFolding(x, p, n);
}

// The same folding four blocks per register: four registers, each holding
// four consecutive blocks, move 256 bytes on per step.
constexpr std::uint64_t Fold2048First = FirstLane(2048);
constexpr std::uint64_t Fold2048Second = SecondLane(2048);

[[gnu::target("vpclmulqdq,avx512f,pclmul"), gnu::always_inline]] inline __m512i Fold(
    __m512i blocks, __m512i constants, __m512i into) {
    const __m512i first = _mm512_clmulepi64_epi128(blocks, constants, 0x00);
    const __m512i second = _mm512_clmulepi64_epi128(blocks, constants, 0x11);
    return _mm512_ternarylogic_epi64(first, second, into, 0x96);  // first ^ second ^ into
}

[[gnu::target("vpclmulqdq,avx512f,pclmul"), gnu::always_inline]] inline __m512i Lanes(
    std::uint64_t first, std::uint64_t second) {
    return _mm512_set_epi64(static_cast<long long>(second), static_cast<long long>(first),
                            static_cast<long long>(second), static_cast<long long>(first),
                            static_cast<long long>(second), static_cast<long long>(first),
                            static_cast<long long>(second), static_cast<long long>(first));
}

[[gnu::target("vpclmulqdq,avx512f,pclmul")]] std::uint32_t CrcFoldingWidest(
    std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p),
                                  _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    const __m512i by2048 = Lanes(Fold2048First, Fold2048Second);
    while (n >= 256) {
        z0 = Fold(z0, by2048, _mm512_loadu_si512(p));
        z1 = Fold(z1, by2048, _mm512_loadu_si512(p + 64));
        z2 = Fold(z2, by2048, _mm512_loadu_si512(p + 128));
        z3 = Fold(z3, by2048, _mm512_loadu_si512(p + 192));
        p += 256;
        n -= 256;
    }
    // The four registers into one, each 64 bytes on into the next, then its
    // four blocks in message order.
    const __m512i by512 = Lanes(Fold512First, Fold512Second);
    __m512i z = Fold(z0, by512, z1);
    z = Fold(z, by512, z2);
    z = Fold(z, by512, z3);
    const __m128i by128 =
        _mm_set_epi64x(static_cast<long long>(Fold128Second), static_cast<long long>(Fold128First));
    alignas(64) std::uint8_t blocks[64];
    _mm512_store_si512(blocks, z);
    const auto block = [&](unsigned k) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k));
    };
    __m128i x = block(0);
    x = Fold(x, by128, block(1));
    x = Fold(x, by128, block(2));
    x = Fold(x, by128, block(3));
    return FinishFolding(x, p, n);
}

bool HasCarrylessMultiply() {
    return platform::Processor().carrylessMultiply;
}

bool HasWideCarrylessMultiply() {
    return platform::Processor().wideCarrylessMultiply;
}

bool HasWidestCarrylessMultiply() {
    return platform::Processor().widestCarrylessMultiply;
}

}  // namespace
#endif

namespace crc_paths {

// What CrcUpdateBlock takes is these paths themselves: nothing here is
// only for the tests.
#ifdef PELVORO_CRC_FOLDING
const bool HasFolding = HasCarrylessMultiply();
const bool HasWideFolding = HasWideCarrylessMultiply();
const bool HasWidestFolding = HasWidestCarrylessMultiply();
std::uint32_t Folding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return CrcFolding(bytes, crc);
}
std::uint32_t WideFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return CrcFoldingWide(bytes, crc);
}
std::uint32_t WidestFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return CrcFoldingWidest(bytes, crc);
}
#else
// A portable build has only the slices.
const bool HasFolding = false;
const bool HasWideFolding = false;
const bool HasWidestFolding = false;
std::uint32_t Folding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return CrcUpdateRun(bytes, crc);
}
std::uint32_t WideFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return CrcUpdateRun(bytes, crc);
}
std::uint32_t WidestFolding(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    return CrcUpdateRun(bytes, crc);
}
#endif

}  // namespace crc_paths

std::uint32_t CrcUpdateBlock(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#ifdef PELVORO_CRC_FOLDING
    // The widest registers only where the processor has them and the
    // carry-less multiply for them (which the older processors that slow
    // down on such registers lack).
    if (bytes.size() >= crc_paths::WideFoldingMinimum && crc_paths::HasWidestFolding)
        return crc_paths::WidestFolding(bytes, crc);
    if (bytes.size() >= crc_paths::WideFoldingMinimum && crc_paths::HasWideFolding)
        return crc_paths::WideFolding(bytes, crc);
    if (bytes.size() >= CrcFoldingMinimum && crc_paths::HasFolding)
        return crc_paths::Folding(bytes, crc);
#endif
    return CrcUpdateRun(bytes, crc);
}

}  // namespace pelvoro
