// What the processor offers the program beyond its base instruction set,
// asked once.
#pragma once

namespace pelvoro::platform {

struct ProcessorFeatures {
    // The carry-less multiply on 16-byte registers (with SSE2).
    bool carrylessMultiply = false;
    // The same on 32-byte registers (with AVX2), and on 64-byte ones (AVX-512).
    bool wideCarrylessMultiply = false;
    bool widestCarrylessMultiply = false;
};

// The answers, each one also saying that the system lets the program use
// the registers it needs.
const ProcessorFeatures& Processor();

}  // namespace pelvoro::platform
