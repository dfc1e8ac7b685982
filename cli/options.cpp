#include "cli/options.h"

#include "cli/list_texts.h"
#include "cli/exit_status.h"
#include "protocol/reply_decoding.h"
#include "resources/resource_ids.h"
#include "net/standard_output.h"
#include "unit_client/option_checks.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Bounds that keep every time the schedule computes well inside the clock's
// range; anything outside is refused, never cut.
constexpr double kShortestTimeout = 0.1, kLongestTimeout = 3600;
constexpr double kShortestInterval = 0.1, kLongestInterval = 86400;
constexpr double kLongestRun = 366 * 86400.0;

constexpr const char* kVersionLine = "korrin-cli " KORRIN_VERSION "\n";

// What the command line names in words, turned into options once it has
// been parsed whole.
struct Words {
    std::vector<std::string> addresses;
    std::string output, input, edge, time, chattering;
};

// How many units a command takes, and whether they are addresses, is
// checked after parsing: where a word stands tells whether it was meant for
// an address or for one of the command's switches.
void AddUnits(CLI::App* command, std::vector<std::string>& addresses, bool several) {
    command->add_option("units", addresses, several ? "The units, polled together" : "The unit")
        ->expected(1, CLI::detail::expected_max_vector_size)
        ->type_name("ADDRESS[:PORT]");
}

// "on or off", "identify, pulse, ... or output": the names of what app holds.
std::string Names(const CLI::App& app, const char* last) {
    std::vector<const CLI::App*> subcommands = app.get_subcommands([](const CLI::App*) { return true; });
    std::string names;
    for (std::size_t i = 0; i < subcommands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == subcommands.size() ? last : ", ") + subcommands[i]->get_name();
    return names;
}

// Each switch is a command of its own under the command it belongs to
// ("pulse on", "measure stop", "setting set"), so that a word is never taken
// for an address.
void AddActions(CLI::App* command, std::initializer_list<std::pair<const char*, const char*>> actions,
                std::string& action, std::vector<std::string>& addresses) {
    for (const auto& [name, help] : actions) {
        CLI::App* sub = command->add_subcommand(name, help);
        sub->callback([&action, name = std::string(name)] { action = name; });
        AddUnits(sub, addresses, false);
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

void AddIdentify(CLI::App& app, Words& words) {
    CLI::App* identify = app.add_subcommand("identify", "Unit ID, model, inputs and outputs");
    AddUnits(identify, words.addresses, false);
}

void AddPulse(CLI::App& app, Options& options, Words& words) {
    CLI::App* pulse = app.add_subcommand("pulse", "Show pulse mode, or switch it on or off");
    AddUnits(pulse, words.addresses, false);
    AddActions(pulse, {{"on", "Switch pulse mode on"}, {"off", "Switch pulse mode off"}}, options.action,
               words.addresses);
}

void AddSetting(CLI::App& app, Options& options, Words& words) {
    CLI::App* setting = app.add_subcommand("setting", "Show the measurement setting");
    AddUnits(setting, words.addresses, false);
    CLI::App* set = setting->add_subcommand("set", "Write the named parts of the setting, keep the others");
    set->callback([&options] { options.action = "set"; });
    set->add_option("--input", words.input, "The counting input")->check(CLI::IsMember({"1", "2", "3", "4", "5"}));
    set->add_option("--edge", words.edge, "up or down")->check(CLI::IsMember({"up", "down"}));
    set->add_option("--time", words.time, "Measurement time")
        ->check(CLI::IsMember(std::vector<std::string>(std::begin(kTimeNames), std::end(kTimeNames))));
    set->add_option("--chattering", words.chattering, "Chattering filter: off, or 4 msec to 20 msec")
        ->check(CLI::IsMember(ChatteringNames()));
    AddUnits(set, words.addresses, false);
}

void AddMeasure(CLI::App& app, Options& options, Words& words) {
    CLI::App* measure = app.add_subcommand("measure", "Show continuous measurement, or start or stop it");
    AddUnits(measure, words.addresses, false);
    AddActions(measure, {{"start", "Start continuous measurement"}, {"stop", "Stop continuous measurement"}},
               options.action, words.addresses);
}

// count and inputs: several units, once or on a schedule.
void AddPolled(CLI::App& app, const char* name, const char* help, Options& options, Words& words) {
    CLI::App* command = app.add_subcommand(name, help);
    CLI::Option* every = command->add_option("--every", options.every, "Poll every SECONDS until interrupted")
                             ->check(Seconds(kShortestInterval, kLongestInterval));
    command->add_option("--for", options.duration, "Stop polling after SECONDS")
        ->check(Seconds(0, kLongestRun))
        ->needs(every);
    command->add_flag("--csv", options.csv, "CSV rows: time (ISO 8601 UTC) the reply came, address, value");
    AddUnits(command, words.addresses, true);
}

void AddOutput(CLI::App& app, Options& options, Words& words) {
    CLI::App* output = app.add_subcommand("output", "Switch one output");
    output->add_option("output", words.output, "DO1, DO2 or DO3")->required()->check(CLI::IsMember({"DO1", "DO2", "DO3"}));
    output->add_option("state", options.action, "on, off or toggle")
        ->required()
        ->check(CLI::IsMember({"on", "off", "toggle"}));
    AddUnits(output, words.addresses, false);
}

// Not required of CLI11: a command's required word would take the name of a
// switch under it ("pulse on") for its address.
void TakeUnits(const CLI::App& command, const std::vector<std::string>& addresses, Options& options) {
    const std::string name = command.get_name();
    if (addresses.empty())
        throw CLI::ValidationError(name + " needs a unit's ADDRESS[:PORT]");
    std::string why;
    // A word before the unit where a switch goes, such as "pulse maybe U",
    // was meant for the switch.
    bool switchable = !command.get_subcommands([](const CLI::App*) { return true; }).empty();
    if (switchable && command.get_subcommands().empty() && addresses.size() > 1 &&
        !ParseUnitAddress(addresses[0], why))
        throw CLI::ValidationError(name + ": " + addresses[0] + " is not " + Names(command, " or "));
    if (addresses.size() > 1 && name != "count" && name != "inputs")
        throw CLI::ValidationError(name + " takes one unit; count and inputs take several");
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        std::optional<UnitAddress> unit = ParseUnitAddress(addresses[i], why);
        if (!unit)
            throw CLI::ValidationError(why);
        options.units.push_back(*unit);
        for (std::size_t j = 0; j < i; ++j)
            if (options.units[j].Text() == options.units[i].Text())
                throw CLI::ValidationError(addresses[i] + " is named twice");
    }
}

// The words of the setting and the output as the list entries they name.
void TakeEntries(const Words& words, Options& options) {
    if (!words.output.empty())
        options.output = words.output[2] - '1';
    if (!words.input.empty())
        options.input = words.input[0] - '1';
    if (!words.edge.empty())
        options.edge = IndexOf(kEdgeNames, words.edge);
    if (!words.time.empty())
        options.timeEntry = IndexOf(kTimeNames, words.time);
    if (!words.chattering.empty())
        for (int i = 0; i < kChatteringEntries; ++i)
            if (ListText(IDS_CHATTERING_FIRST, i) == words.chattering)
                options.chatteringEntry = i;
}

} // namespace

std::optional<Options> ParseOptions(int argc, char** argv, int& status) {
    Options options;
    Words words;
    CLI::App app("The Korrin pulse-counting unit from scripts. ADDRESS is a dotted IPv4 address; PORT is 10003 "
                 "when left out.",
                 "korrin-cli");
    app.set_version_flag("--version", kVersionLine);
    app.require_subcommand(1);
    app.fallthrough();
    app.footer("Exit status: 0 done, 1 refused by the unit's model, 2 bad usage, 3 connection failed, broke or "
               "timed out, 4 a reply failed the checks or reported other than was asked, 5 the output could "
               "not be written, 130 interrupted. When several apply, the highest.");
    app.add_option("--timeout", options.timeout, "Longest wait for a connection or a reply, in seconds")
        ->check(Seconds(kShortestTimeout, kLongestTimeout))
        ->capture_default_str();
    AddIdentify(app, words);
    AddPulse(app, options, words);
    AddSetting(app, options, words);
    AddMeasure(app, options, words);
    AddPolled(app, "count", "The pulse count, once or every SECONDS", options, words);
    AddPolled(app, "inputs", "The input states, once or every SECONDS", options, words);
    AddOutput(app, options, words);

    try {
        app.parse(argc, argv);
        TakeUnits(*app.get_subcommands()[0], words.addresses, options);
    } catch (const CLI::CallForHelp&) {
        status = PrintOrFail("korrin-cli", app.help(), kOutputLost);
        return std::nullopt;
    } catch (const CLI::CallForVersion&) {
        status = PrintOrFail("korrin-cli", kVersionLine, kOutputLost);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        std::string why = error.what();
        // CLI11 says only that a command is required; the words left over
        // show which was meant.
        if (app.get_subcommands().empty() && dynamic_cast<const CLI::RequiredError*>(&error)) {
            std::vector<std::string> left = app.remaining();
            auto word = std::find_if(left.begin(), left.end(), [](const std::string& w) { return w.rfind('-', 0) != 0; });
            why = (word != left.end() ? *word + " is not a command: " : std::string("a command is needed: ")) +
                  "the commands are " + Names(app, " and ");
        }
        std::fprintf(stderr, "korrin-cli: %s\nRun 'korrin-cli --help' for the usage.\n", why.c_str());
        status = kBadUsage;
        return std::nullopt;
    }
    options.command = app.get_subcommands()[0]->get_name();
    TakeEntries(words, options);
    return options;
}
