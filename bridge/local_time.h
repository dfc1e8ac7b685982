// Local times as the report takes them on its command line and writes them
// in its rows.
#pragma once

#include <ctime>
#include <optional>
#include <string>

// "2026-12-17" (midnight) or "2026-12-17T06:00" in local time, zero-padded,
// on a day that exists. A time that the clocks skip or show twice when they
// change needs the UTC offset meant, one of the two either side of the
// change: "2026-10-25T02:30+01:00"; any other time may have its own. Seconds
// since 1970; nothing for anything else, and why.
std::optional<std::time_t> ParseLocalTime(const std::string& text, std::string& why);

// "2026-12-17 06:00": a date and time as spreadsheets read one.
std::string LocalDateTime(std::time_t moment);
// The local time's offset from UTC at the moment: "+01:00", with its seconds
// where it has them, as a zone's local mean time of old.
std::string UtcOffset(std::time_t moment);
