#include "cli/options.h"

#include "cli/list_texts.h"
#include "cli/exit_status.h"
#include "protocol/reply_decoding.h"
#include "resources/resource_ids.h"
#include "unit_client/option_checks.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <iterator>

namespace {

// Bounds that keep every time the schedule computes well inside the clock's
// range; anything outside is refused, never cut.
constexpr double kShortestTimeout = 0.1, kLongestTimeout = 3600;
constexpr double kShortestInterval = 0.1, kLongestInterval = 86400;
constexpr double kLongestRun = 366 * 86400.0;

// Each switch is a command of its own under the command it belongs to
// ("pulse on", "measure stop", "setting set"), so that a word is never taken
// for an address.
void AddActions(CLI::App* command, std::initializer_list<std::pair<const char*, const char*>> actions,
                std::string& action, const std::function<void(CLI::App*)>& addUnits) {
    for (const auto& [name, help] : actions) {
        CLI::App* sub = command->add_subcommand(name, help);
        sub->callback([&action, name = std::string(name)] { action = name; });
        addUnits(sub);
    }
}

// The chattering filter's entries as the console's list shows them.
std::vector<std::string> ChatteringNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kChatteringEntries; ++i)
        names.push_back(ListText(IDS_CHATTERING_FIRST, i));
    return names;
}

template <std::size_t N>
int IndexOf(const char* const (&names)[N], const std::string& name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::optional<Options> ParseOptions(int argc, char** argv, int& status) {
    Options options;
    std::vector<std::string> addresses;
    std::string output, input, edge, time, chattering;

    CLI::App app("The Korrin pulse-counting unit from scripts. ADDRESS is a dotted IPv4 address; PORT is 10003 "
                 "when left out.",
                 "korrin-cli");
    app.require_subcommand(1);
    app.fallthrough();
    app.footer("Exit status: 0 done, 1 refused by the unit's model, 2 bad usage, 3 connection failed, broke or "
               "timed out, 4 a reply failed the checks or reported other than was asked, 5 the output could "
               "not be written, 130 interrupted. When several apply, the highest.");
    app.add_option("--timeout", options.timeout, "Longest wait for a connection or a reply, in seconds")
        ->check(Seconds(kShortestTimeout, kLongestTimeout))
        ->capture_default_str();

    // How many units a command takes is checked after parsing, with words
    // that say it.
    auto addUnits = [&](CLI::App* command, bool several) {
        command->add_option("units", addresses, several ? "The units, polled together" : "The unit")
            ->expected(1, CLI::detail::expected_max_vector_size)
            ->check(kUnitAddress);
    };
    auto addUnit = [&](CLI::App* command) { addUnits(command, false); };
    auto addPolling = [&](CLI::App* command) {
        CLI::Option* every = command->add_option("--every", options.every, "Poll every SECONDS until interrupted")
                                 ->check(Seconds(kShortestInterval, kLongestInterval));
        command->add_option("--for", options.duration, "Stop polling after SECONDS")
            ->check(Seconds(0, kLongestRun))
            ->needs(every);
        command->add_flag("--csv", options.csv, "CSV rows: time (ISO 8601 UTC) the reply came, address, value");
    };

    CLI::App* identify = app.add_subcommand("identify", "Unit ID, model, inputs and outputs");
    addUnits(identify, false);
    CLI::App* pulse = app.add_subcommand("pulse", "Show pulse mode, or switch it on or off");
    addUnit(pulse);
    AddActions(pulse, {{"on", "Switch pulse mode on"}, {"off", "Switch pulse mode off"}}, options.action, addUnit);
    CLI::App* setting = app.add_subcommand("setting", "Show the measurement setting");
    addUnits(setting, false);
    CLI::App* set = setting->add_subcommand("set", "Write the named parts of the setting, keep the others");
    set->callback([&] { options.action = "set"; });
    set->add_option("--input", input, "The counting input")->check(CLI::IsMember({"1", "2", "3", "4", "5"}));
    set->add_option("--edge", edge, "up or down")->check(CLI::IsMember({"up", "down"}));
    set->add_option("--time", time, "Measurement time")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(kTimeNames), std::end(kTimeNames))));
    set->add_option("--chattering", chattering, "Chattering filter: off, or 4 msec to 20 msec")
        ->check(CLI::IsMember(ChatteringNames()));
    addUnits(set, false);
    CLI::App* measure = app.add_subcommand("measure", "Show continuous measurement, or start or stop it");
    addUnit(measure);
    AddActions(measure, {{"start", "Start continuous measurement"}, {"stop", "Stop continuous measurement"}},
               options.action, addUnit);
    CLI::App* count = app.add_subcommand("count", "The pulse count, once or every SECONDS");
    addPolling(count);
    addUnits(count, true);
    CLI::App* inputs = app.add_subcommand("inputs", "The input states, once or every SECONDS");
    addPolling(inputs);
    addUnits(inputs, true);
    CLI::App* outputCommand = app.add_subcommand("output", "Switch one output");
    outputCommand->add_option("output", output, "DO1, DO2 or DO3")->required()->check(CLI::IsMember({"DO1", "DO2", "DO3"}));
    outputCommand->add_option("state", options.action, "on, off or toggle")
        ->required()
        ->check(CLI::IsMember({"on", "off", "toggle"}));
    addUnits(outputCommand, false);

    try {
        app.parse(argc, argv);
        // Not required of CLI11: a command's required word would take the
        // name of a switch under it ("pulse on") for its address.
        if (addresses.empty())
            throw CLI::RequiredError("a unit's ADDRESS[:PORT]");
        std::string command = app.get_subcommands()[0]->get_name();
        if (addresses.size() > 1 && command != "count" && command != "inputs")
            throw CLI::ValidationError("units", command + " takes one unit; count and inputs take several");
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            std::string why;
            options.units.push_back(*ParseUnitAddress(addresses[i], why));
            for (std::size_t j = 0; j < i; ++j)
                if (options.units[j].Text() == options.units[i].Text())
                    throw CLI::ValidationError("units", addresses[i] + " is named twice");
        }
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        status = kDone;
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "korrin-cli: %s\nRun 'korrin-cli --help' for the usage.\n", error.what());
        status = kBadUsage;
        return std::nullopt;
    }
    options.command = app.get_subcommands()[0]->get_name();
    if (!output.empty())
        options.output = output[2] - '1';
    if (!input.empty())
        options.input = input[0] - '1';
    if (!edge.empty())
        options.edge = IndexOf(kEdgeNames, edge);
    if (!time.empty())
        options.timeEntry = IndexOf(kTimeNames, time);
    if (!chattering.empty())
        for (int i = 0; i < kChatteringEntries; ++i)
            if (ListText(IDS_CHATTERING_FIRST, i) == chattering)
                options.chatteringEntry = i;
    return options;
}
