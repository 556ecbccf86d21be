#include "names/wildcard.h"

#include <cstddef>

#include "platform/counted_string.h"

namespace pelvoro {

bool MatchWildcard(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    bool ok = true;

    while (ok && i < a.size() && j < b.size()) {
        if (a[i] == '?' || b[j] == '?') {
            // A question mark takes one character of the other side, even a
            // star: it is tested first, on both sides.
            ++i;
            ++j;
        } else if (a[i] == '*') {
            ++i;
            if (i == a.size()) {
                // A last star of a takes all that is left of b.
                j = b.size();
            } else {
                // The star takes 0 characters of b first, then 1, 2 and so on;
                // the first remainder that matches decides the whole match.
                std::size_t start = j;
                while (start < b.size() && !MatchWildcard(a.substr(i), b.substr(start))) ++start;
                if (start < b.size()) {
                    i = a.size();
                    j = b.size();
                } else {
                    ok = false;
                }
            }
        } else if (b[j] == '*') {
            // The same with the roles exchanged; a stays the first argument.
            ++j;
            if (j == b.size()) {
                i = a.size();
            } else {
                std::size_t start = i;
                while (start < a.size() && !MatchWildcard(a.substr(start), b.substr(j))) ++start;
                if (start < a.size()) {
                    i = a.size();
                    j = b.size();
                } else {
                    ok = false;
                }
            }
        } else if (UpperAscii(a[i]) == UpperAscii(b[j])) {
            ++i;
            ++j;
        } else {
            ok = false;
        }
    }

    // Trailing stars match nothing, so a used-up side matches a remainder of
    // the other only when that remainder is made of stars. Both checks run
    // whatever ended the loop; they can only turn the answer to false.
    if (i == a.size()) {
        while (j < b.size() && b[j] == '*') ++j;
        if (j < b.size()) ok = false;
    }
    if (j == b.size()) {
        while (i < a.size() && a[i] == '*') ++i;
        if (i < a.size()) ok = false;
    }
    return ok;
}

}  // namespace pelvoro
