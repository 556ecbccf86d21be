// Which of its two ways a decoder runs, chosen once when it is made.
//
// Every decoder has both, by the same names: DecodeReference, in the
// decoder's own file (unshrink.cpp, unreduce.cpp, ...), takes each code or
// coded byte on its own as the format states it and has no branch of the
// fast path in it; DecodeFast, in the file named for it (unshrink_fast.cpp,
// unreduce_fast.cpp, ...), is the fast loop, which may call the reference's
// steps for what it does not settle itself, never the other way round.
//
// A "run" is always a stretch of a buffer lent to a loop, which uses it with
// no check per byte and gives it back: the bits of a BitRun or a BitLease
// (streams/compressed_source.h) and the free part of the output buffer of an
// OutputRun (streams/output_sink.h). Bytes that repeat one value are a
// repeat, and a stretch is what one inner loop takes in a go.
#pragma once

#include <cstdint>

namespace pelvoro {

enum class DecodePath : std::uint8_t {
    // The fast loops and look-ups, which hand their edges to the reference
    // code: what the program runs.
    Fast,
    // Every code read on its own and every step taken as the format states
    // it: the reference the tests and fuzz targets compare the fast path with.
    Reference,
};

}  // namespace pelvoro
