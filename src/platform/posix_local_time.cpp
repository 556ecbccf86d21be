#include "platform/posix_local_time.h"

#include <cstdint>

namespace pelvoro::platform {

namespace {

// Days from 1970-01-01 to the first of the month in the proleptic Gregorian
// calendar; month counts from 0.
std::int64_t DaysToMonth(std::int64_t year, int month) {
    // Years that start in March put the leap day at the end of the year.
    const std::int64_t y = month < 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const int shifted = month < 2 ? month + 10 : month - 2;
    const std::int64_t dayOfYear = (153 * shifted + 2) / 5;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The fields read as universal time: a day past the month's end runs on into
// the next month, as it does for mktime.
std::int64_t FieldSeconds(const struct tm& when) {
    const std::int64_t days =
        DaysToMonth(1900 + std::int64_t{when.tm_year}, when.tm_mon) + when.tm_mday - 1;
    return days * 86400 + when.tm_hour * 3600 + when.tm_min * 60 + when.tm_sec;
}

}  // namespace

std::time_t LocalTimeConverter::Convert(struct tm& when) {
    if (!zoneRead_) {
        tzset();
        zoneRead_ = true;
    }
    const std::int64_t wanted = FieldSeconds(when);
    // Starting where the previous answer's offset puts it, the instant moves
    // by what its local time misses; a time that exists stays after a step or
    // two (the first step, when the offset has not changed).
    std::time_t t = static_cast<std::time_t>(wanted - previousOffset_);
    std::time_t before = t;
    for (int probe = 0; probe < 6; ++probe) {
        struct tm local {};
        if (localtime_r(&t, &local) == nullptr) break;
        const std::time_t next = static_cast<std::time_t>(t + (wanted - FieldSeconds(local)));
        if (next == t) {
            previousOffset_ = static_cast<long>(wanted - t);
            previousAnswer_ = local;
            mktimeInStep_ = false;
            when = local;
            return t;
        }
        // Going back and forth: the time falls where the clocks jump.
        if (probe > 0 && next == before) break;
        before = t;
        t = next;
    }
    // mktime's answer here depends on where its own search starts, the offset
    // of the last time it was asked: unless that was the previous answer, it is
    // first asked for the previous answer (its daylight saving given), which
    // leaves it where this search started.
    if (!mktimeInStep_) {
        struct tm previous = previousAnswer_;
        std::mktime(&previous);
    }
    struct tm asked = when;
    asked.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&asked);
    if (seconds != static_cast<std::time_t>(-1)) {
        previousOffset_ = static_cast<long>(wanted - seconds);
        when = asked;
    }
    mktimeInStep_ = true;
    return seconds;
}

}  // namespace pelvoro::platform
