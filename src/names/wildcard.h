// Matching of two short texts in which "*" and "?" are wildcards on both sides.
#pragma once

#include <string_view>

namespace pelvoro {

// "*" stands for any run of characters (also none), "?" for exactly one, in a
// as well as in b. Only the letters a to z are compared without case; every
// other byte, accented letters included, must be equal.
//
// The search backtracks over every star, so its cost grows quickly with the
// number of stars: callers hand it name and extension parts of at most 8
// characters, where that cost stays small.
bool MatchWildcard(std::string_view a, std::string_view b);

}  // namespace pelvoro
