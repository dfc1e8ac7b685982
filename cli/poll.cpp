// count and inputs: each unit read on its own schedule, all units at once.
// Readings fall on the ticks start + k * interval; a tick missed while a
// reading was still under way is skipped, never made up late. Each row is
// stamped when its own reply came. A unit that fails is connected again at
// its next tick, and the tick it failed writes a row without a value, as
// does a failed reading of a CSV count or inputs without --every.
#include "cli/run.h"
#include "protocol/command_table.h"
#include "protocol/replies.h"
#include "unit_client/schedule.h"

#include <ctime>

namespace {

// By hand, as GCC 12's library has no chrono formatting.
std::string IsoTime(std::chrono::system_clock::time_point time) {
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char stamped[48];
    std::snprintf(stamped, sizeof stamped, "%s.%03dZ", text, static_cast<int>(milliseconds % 1000));
    return stamped;
}

// One reading: the count, "overflow" or the input digits. The unit is
// identified whenever it is connected anew; for its inputs, at every reading.
asio::awaitable<std::string> Read(Run& run, Unit& unit) {
    if (run.options.command == "inputs")
        co_return InputDigits(co_await Identify(run, unit));
    if (!unit.client.Connected())
        co_await Identify(run, unit);
    NeedsPulseMode(unit);
    const CountReading reading =
        ReadCount(co_await unit.client.Ask(RequestBytes(CommandSlot::InquireCount), Deadline(run)));
    co_return reading.overflow ? "overflow" : std::to_string(reading.count);
}

void Row(Run& run, const Unit& unit, const std::string& value, const std::string& problem) {
    const std::string name = unit.client.Address().Text();
    std::string time = IsoTime(std::chrono::system_clock::now());
    if (run.options.csv)
        run.out.Line(time + "," + name + "," + value);
    else if (!problem.empty())
        run.out.Line((run.units.size() > 1 ? name + " " : std::string()) + "no reading: " + problem);
    else if (run.units.size() > 1)
        run.out.Line(name + " " + value);
    else
        run.out.Line(run.options.command == "inputs" ? "inputs " + value : value);
}

} // namespace

asio::awaitable<void> Poll(Run& run, Unit& unit) {
    const Options& o = run.options;
    const Clock::time_point start = run.start;
    const Clock::duration interval = DurationOf(o.every.value_or(0));
    const Clock::time_point last = o.duration ? start + DurationOf(*o.duration) : Clock::time_point::max();
    for (Clock::time_point tick = start; !run.stopping;) {
        unit.tick.expires_at(tick);
        boost::system::error_code cancelled;
        co_await unit.tick.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        if (run.stopping)
            break;
        try {
            std::string value = co_await Read(run, unit);
            Row(run, unit, value, {});
        } catch (const UnitFailure& failure) {
            if (run.stopping)
                break;
            Report(run, failure);
            // CSV has a row for every unit and reading, so that a script
            // finds each unit it named; otherwise, without --every, there is
            // no gap to show and the failure is only a message.
            if (o.every || o.csv)
                Row(run, unit, {}, failure.words);
        } catch (const Refusal& refusal) {
            Report(run, refusal);
            break; // the model will not change: the other units go on
        }
        if (!o.every)
            break;
        tick = TickAfter(tick, interval, Clock::now()).at;
        if (tick > last)
            break;
    }
    unit.client.Close();
}
