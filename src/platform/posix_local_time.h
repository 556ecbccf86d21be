// Local time of the POSIX host as seconds since the epoch, for the dates DOS
// keeps in local time.
#pragma once

#include <ctime>

namespace pelvoro::platform {

// Turns a local date and time into seconds since the epoch with the answer the
// C library's mktime gives for it when the time's daylight saving is left
// open (tm_isdst -1), but without mktime's cost: mktime reloads the zone for
// every call (a stat of /etc/localtime), while the zone is read here once and
// each time converted with localtime_r.
//
// The answer follows mktime's own search: from the offset of the previous
// answer, the instant is corrected by the offset found there until it stays.
// So a time that a change of offset gives twice (clocks put back) gets the
// instant mktime would give after the same previous call. A time that the
// change skips (clocks put forward) has no such instant; it is left to mktime
// itself, first brought back in step with this search.
class LocalTimeConverter {
  public:
    // The zone (TZ or the system's) is read once, at the first conversion:
    // a run that stamps no file never reads it.
    LocalTimeConverter() = default;

    // when holds a date and time of day with every field in its range, except
    // that the day may run past the month's end. Answers the seconds, or -1
    // as mktime does, and leaves in when the broken-down time of the answer.
    std::time_t Convert(struct tm& when);

  private:
    // Local time minus universal time at the previous answer, as mktime
    // keeps it; zero before the first.
    long previousOffset_ = 0;
    // The previous answer's local time, daylight saving included.
    struct tm previousAnswer_ {};
    // mktime's own search starts where this one does: it was last asked
    // for the previous answer, or never asked and no answer given yet.
    bool mktimeInStep_ = true;
    bool zoneRead_ = false;
};

}  // namespace pelvoro::platform
