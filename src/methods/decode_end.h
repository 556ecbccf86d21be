// How a decoder's run ended. A decoder prints no report of its own: it says
// how it ended, and the dispatch turns a fault into the program's last lines.
#pragma once

#include <cstdint>

namespace pelvoro {

enum class DecodeEnd : std::uint8_t {
    // The data or the entry's size ran out: the normal end, also of damaged
    // data, which the CRC verdict then reports.
    Done,
    InvalidCode,    // UnShrink: a code above the table, or one that names no string
    StackOverflow,  // UnShrink: a string longer than the decode stack
    AmbiguousTree,  // Explode: a tree description whose codes do not fit a tree
    IncorrectCode,  // Explode: bits that lead to no symbol of a tree
};

// A fault found deep inside a decoder's loops travels to its entry as this
// exception, so the hot loops carry no end value; the entry returns it.
struct DecodeStop {
    DecodeEnd end;
};

[[noreturn]] inline void StopDecoding(DecodeEnd end) {
    throw DecodeStop{end};
}

// Runs a decoder's body and answers how it ended.
template <typename Body>
DecodeEnd DecodeUntilEnd(Body&& body) {
    try {
        body();
    } catch (const DecodeStop& stop) {
        return stop.end;
    }
    return DecodeEnd::Done;
}

}  // namespace pelvoro
