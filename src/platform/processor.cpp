#include "platform/processor.h"

#if (defined(__x86_64__) || defined(__i386__)) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// The header is C; g++ takes its _Bool as bool, clang++ needs to be told.
#define _Bool bool  // NOLINT(bugprone-reserved-identifier): the C header's own type
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define PELVORO_LIBC_FEATURES 1
#endif

namespace pelvoro::platform {

namespace {

ProcessorFeatures Ask() {
    ProcessorFeatures features;
#if defined(PELVORO_LIBC_FEATURES)
    // The C library asked the processor as the program started and keeps the
    // answers, with what the system allows: reading them costs nothing, while
    // asking the processor again is slow on virtual machines.
    features.carrylessMultiply = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE2);
    features.wideCarrylessMultiply = CPU_FEATURE_ACTIVE(VPCLMULQDQ) && CPU_FEATURE_ACTIVE(AVX2);
    features.widestCarrylessMultiply =
        CPU_FEATURE_ACTIVE(VPCLMULQDQ) && CPU_FEATURE_ACTIVE(AVX512F);
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    features.carrylessMultiply = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    features.wideCarrylessMultiply =
        __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
    features.widestCarrylessMultiply =
        __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f");
#endif
    return features;
}

}  // namespace

const ProcessorFeatures& Processor() {
    static const ProcessorFeatures features = Ask();
    return features;
}

}  // namespace pelvoro::platform
