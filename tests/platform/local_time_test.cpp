// Local DOS times to seconds: the converter gives what mktime gives, for
// every day of the DOS range and the hours where clocks change, in zones
// with daylight saving, half-hour changes, midnight changes and a skipped day.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/posix_local_time.h"

namespace pelvoro::platform {
namespace {

// Sets TZ for the life of the object and restores it after.
class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

  private:
    std::optional<std::string> saved_;
};

struct Asked {
    int year, month, day, hour, minute, second;
};

struct tm Fields(const Asked& a) {
    struct tm when {};
    when.tm_year = a.year - 1900;
    when.tm_mon = a.month;
    when.tm_mday = a.day;
    when.tm_hour = a.hour;
    when.tm_min = a.minute;
    when.tm_sec = a.second;
    when.tm_isdst = -1;
    return when;
}

// Every day of the DOS years (the 31st of every month too, so impossible days
// run over) at the hours where zones change their clocks, and noon.
std::vector<Asked> DosSweep() {
    const int times[][3] = {{0, 0, 0},  {0, 30, 2}, {1, 45, 58}, {2, 0, 0},
                            {2, 30, 0}, {3, 0, 0},  {12, 0, 0},  {23, 59, 58}};
    std::vector<Asked> sweep;
    for (int year = 1980; year <= 2107; ++year) {
        for (int month = 0; month < 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                for (const auto& t : times) sweep.push_back({year, month, day, t[0], t[1], t[2]});
            }
        }
    }
    return sweep;
}

// mktime's answer for each time in turn, after the same first time as the
// converter is given (mktime starts its search from its previous answer).
// Then the converter's, with mktime left where its own sequence ended, as it
// is in a run where the converter alone was asked.
void ExpectSameAsMktime(const std::vector<Asked>& sequence, const char* zone) {
    const Asked first{2000, 0, 15, 12, 0, 0};
    struct tm primed = Fields(first);
    std::mktime(&primed);
    std::vector<std::time_t> seconds;
    std::vector<struct tm> fields;
    seconds.reserve(sequence.size());
    fields.reserve(sequence.size());
    for (const auto& a : sequence) {
        struct tm when = Fields(a);
        seconds.push_back(std::mktime(&when));
        fields.push_back(when);
    }

    LocalTimeConverter converter;
    struct tm start = Fields(first);
    converter.Convert(start);
    int differences = 0;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        struct tm when = Fields(sequence[i]);
        const std::time_t got = converter.Convert(when);
        bool same = got == seconds[i];
        if (same && got != static_cast<std::time_t>(-1)) {
            same = when.tm_year == fields[i].tm_year && when.tm_mon == fields[i].tm_mon &&
                   when.tm_mday == fields[i].tm_mday && when.tm_hour == fields[i].tm_hour &&
                   when.tm_min == fields[i].tm_min && when.tm_sec == fields[i].tm_sec &&
                   when.tm_isdst == fields[i].tm_isdst;
        }
        if (!same && ++differences <= 5) {
            const Asked& a = sequence[i];
            ADD_FAILURE() << zone << ": " << a.year << "-" << a.month + 1 << "-" << a.day << " "
                          << a.hour << ":" << a.minute << ":" << a.second << " gives " << got
                          << ", mktime " << seconds[i];
        }
    }
    EXPECT_EQ(differences, 0) << zone;
}

TEST(LocalTime, GivesMktimesAnswerInOrderAndShuffled) {
    const char* zones[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",  // the rule alone, no zone file needed
        "Europe/Madrid",
        "America/Sao_Paulo",    // clocks changed at midnight: the day itself moves
        "Australia/Lord_Howe",  // half an hour
        "Pacific/Apia",         // 30 December 2011 never was
        "Africa/Casablanca",    // daylight saving in and out around Ramadan
        "UTC",
    };
    const std::vector<Asked> inOrder = DosSweep();
    std::vector<Asked> shuffled = inOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(17));
    int zonesRun = 0;
    for (const char* zone : zones) {
        const bool rule = std::string(zone).find(',') != std::string::npos;
        if (!rule && std::string(zone) != "UTC" &&
            !std::ifstream(std::string("/usr/share/zoneinfo/") + zone)) {
            continue;  // a system without the zone files
        }
        ZoneScope scope(zone);
        ExpectSameAsMktime(inOrder, zone);
        ExpectSameAsMktime(shuffled, zone);
        ++zonesRun;
    }
    EXPECT_GE(zonesRun, 2);
}

TEST(LocalTime, RepeatedAndSkippedHoursFollowThePreviousAnswer) {
    // Madrid's rule: 26 March 2023 02:30 never was; 29 October 02:30 was
    // twice, and mktime's choice follows the offset of its previous answer.
    ZoneScope scope("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::vector<Asked> sequence = {
        {2023, 0, 10, 12, 0, 0},  {2023, 9, 29, 2, 30, 0}, {2023, 6, 10, 12, 0, 0},
        {2023, 9, 29, 2, 30, 0},  {2023, 2, 26, 2, 30, 0}, {2023, 9, 29, 2, 30, 0},
        {2023, 2, 26, 2, 30, 0},  {2023, 2, 26, 2, 0, 0},  {2023, 9, 29, 2, 0, 0},
        {2023, 9, 29, 2, 59, 58}, {2023, 1, 29, 12, 0, 0}, {2023, 1, 30, 2, 30, 0},
    };
    ExpectSameAsMktime(sequence, "CET rule");
    // And both answers of the repeated hour do occur.
    LocalTimeConverter converter;
    std::vector<std::time_t> repeated;
    for (const Asked& a : {Asked{2023, 0, 10, 12, 0, 0}, Asked{2023, 9, 29, 2, 30, 0},
                           Asked{2023, 6, 10, 12, 0, 0}, Asked{2023, 9, 29, 2, 30, 0}}) {
        struct tm when = Fields(a);
        repeated.push_back(converter.Convert(when));
    }
    EXPECT_EQ(repeated[1] - repeated[3], 3600);
}

}  // namespace
}  // namespace pelvoro::platform
