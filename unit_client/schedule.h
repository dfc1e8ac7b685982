// Readings on a fixed schedule, tick + k * interval: a tick missed while a
// reading was still under way is skipped, never made up late.
#pragma once

#include "unit_client/unit_client.h"

#include <algorithm>

struct NextTick {
    Clock::time_point at;
    Clock::rep missed = 0; // ticks skipped since tick
};

// The first tick after now that follows tick on the schedule.
inline NextTick TickAfter(Clock::time_point tick, Clock::duration interval, Clock::time_point now) {
    const Clock::rep missed = std::max<Clock::rep>(0, (now - tick) / interval);
    return {tick + (missed + 1) * interval, missed};
}

inline Clock::duration DurationOf(double seconds) {
    return std::chrono::round<Clock::duration>(std::chrono::duration<double>(seconds));
}
