/*
 * Turns local dates and times as people write them into seconds since 1970, and moments back into
 * text, by the time zone the process runs in. Parsing goes from the text's shape to its ranges and
 * then to the UTC offset, which it finds by asking localtime_r and trying what comes back. The
 * functions keep no state of their own, and the words about a refused text go out through the
 * caller's string.
 */
#include "bridge/local_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kForms = "not a date such as 2026-12-17 or 2026-12-17T06:00";
constexpr long kDay = 86400;

// Whether the text has the pattern's shape: D a digit, S a sign, anything
// else itself.
bool Shaped(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool fits = pattern[i] == 'D'   ? text[i] >= '0' && text[i] <= '9'
                          : pattern[i] == 'S' ? text[i] == '+' || text[i] == '-'
                                              : text[i] == pattern[i];
        if (!fits)
            return false;
    }
    return true;
}

// Needs text that Shaped has passed: atoi would give 0 for letters. Leading zeros do no harm, "08"
// being read as 8.
int Number(const std::string& text, std::size_t at, std::size_t digits) {
    return std::atoi(text.substr(at, digits).c_str());
}

// The month must be 1 to 12, as it indexes kDays. 2000 and 2024 are leap years, 1900 and 2026 are
// not.
int DaysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

long OffsetAt(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local.tm_gmtoff;
}

std::string OffsetText(long offset) {
    // The sign is written apart from the size, so -5400 gives 1 hour 30 and "-01:30".
    const long size = std::labs(offset);
    char text[32];
    if (size % 60 != 0)
        std::snprintf(text, sizeof text, "%c%02ld:%02ld:%02ld", offset < 0 ? '-' : '+', size / 3600, size / 60 % 60,
                      size % 60);
    else
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', size / 3600, size / 60 % 60);
    return text;
}

std::string ClockText(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

} // namespace

std::optional<std::time_t> ParseLocalTime(const std::string& text, std::string& why) {
    const bool timed = Shaped(text, "DDDD-DD-DDTDD:DD") || Shaped(text, "DDDD-DD-DDTDD:DDSDD:DD");
    if (!timed && !Shaped(text, "DDDD-DD-DD")) {
        why = kForms;
        return std::nullopt;
    }
    std::tm fields{};
    fields.tm_year = Number(text, 0, 4) - 1900;
    fields.tm_mon = Number(text, 5, 2) - 1;
    fields.tm_mday = Number(text, 8, 2);
    if (timed) {
        fields.tm_hour = Number(text, 11, 2);
        fields.tm_min = Number(text, 14, 2);
    }
    std::optional<long> given; // the offset written, in seconds
    int givenHours = 0, givenMinutes = 0;
    // Only the form with an offset is longer than 16: its sign stands at 16, so "-01:30" gives
    // -5400.
    if (text.size() > 16) {
        givenHours = Number(text, 17, 2);
        givenMinutes = Number(text, 20, 2);
        given = (text[16] == '-' ? -1 : 1) * (givenHours * 3600L + givenMinutes * 60L);
    }
    const int year = fields.tm_year + 1900, month = fields.tm_mon + 1;
    // Checked before timegm, which would quietly turn 30 February into a day in March; the month
    // is tested first because DaysIn relies on it.
    if (month < 1 || month > 12 || fields.tm_mday < 1 || fields.tm_mday > DaysIn(year, month)) {
        why = "no such day";
        return std::nullopt;
    }
    if (fields.tm_hour > 23 || fields.tm_min > 59 || givenHours > 23 || givenMinutes > 59) {
        why = "no such time";
        return std::nullopt;
    }
    // The clock's reading as if it were UTC; the moment is that less the
    // offset. Where the clocks change, the offsets a day either side differ,
    // and the reading fits both (it happens twice) or neither (skipped).
    const std::time_t reading = timegm(&fields);
    // Where +02:00 gives way to +01:00 at 01:00 UTC, a reading of 02:30 less 7200 is 00:30 UTC,
    // still at +02:00, and less 3600 is 01:30 UTC, already at +01:00: both fit.
    const long before = OffsetAt(reading - kDay), after = OffsetAt(reading + kDay);
    std::vector<long> fitting;
    for (long offset : {before, after})
        if (OffsetAt(reading - offset) == offset && (fitting.empty() || fitting.front() != offset))
            fitting.push_back(offset);
    if (given) {
        // A time the clocks skip may be given either side's offset.
        const std::vector<long> allowed = fitting.empty() ? std::vector<long>{before, after} : fitting;
        // A written offset is checked, never converted: 12:00+00:00 is refused where the clocks
        // then stand at +01:00.
        if (std::find(allowed.begin(), allowed.end(), *given) != allowed.end())
            return reading - *given;
        why = "the offset then is " + OffsetText(allowed.front()) +
              (allowed.size() > 1 ? " or " + OffsetText(allowed.back()) : "");
        return std::nullopt;
    }
    if (fitting.size() == 1)
        return reading - fitting.front();
    // Both choices named, each as what it means.
    const std::string clock = text.substr(0, 10) + "T" + (timed ? text.substr(11, 5) : "00:00");
    // In a gap from +01:00 to +02:00, 02:30+01:00 is what the clocks show as 03:30, and
    // 02:30+02:00 what they show as 01:30.
    const std::string first = clock + OffsetText(before), second = clock + OffsetText(after);
    if (fitting.size() == 2)
        why = clock.substr(11) + " happens twice as the clocks go back: " + first + " (the first) or " + second +
              " (the second)";
    else
        why = clock.substr(11) + " is skipped as the clocks go forward: " + first + " (which is " +
              ClockText(reading - before) + ") or " + second + " (which is " + ClockText(reading - after) + ")";
    return std::nullopt;
}

std::string LocalDateTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string UtcOffset(std::time_t moment) { return OffsetText(OffsetAt(moment)); }
