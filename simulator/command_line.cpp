#include "simulator/command_line.h"

#include "net/endpoint.h"
#include "net/standard_output.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace {

constexpr unsigned kHighestPort = 65535;

// CLI11 reads whole numbers as C does, where 010 is eight and 0x10 sixteen.
// Only decimal digits are taken, and leading zeros go before CLI11 sees
// them, so that 010 is ten. The range is checked here too, so that a
// number out of range and a word that is none are refused alike. The help
// adds nothing: each option's text already gives its range.
CLI::Validator WholeNumber(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            std::string why = text + " is not a whole number from " + std::to_string(low) + " to " + std::to_string(high);
            if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
                return why;
            long long value = std::stoll(text);
            if (value < low || value > high)
                return why;
            text = std::to_string(value);
            return "";
        },
        "");
}

// Not CLI::Range: it lets "nan" through, as every comparison with it is
// false.
const CLI::Validator kPulseRate(
    [](std::string& text) -> std::string {
        double rate = 0;
        bool good = CLI::detail::lexical_cast(text, rate) && IsPulseRate(rate);
        return good ? "" : text + " is not a number from 0 to 1e6";
    },
    "");

// A bare port stands for that port on loopback.
std::optional<Endpoint> ControlEndpoint(const std::string& text, std::string& why) {
    bool barePort = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    return ParseEndpoint(barePort ? "127.0.0.1:" + text : text, std::nullopt, why);
}

const CLI::Validator kControlEndpoint(
    [](std::string& text) -> std::string {
        std::string why;
        return ControlEndpoint(text, why) ? "" : why;
    },
    "");

const CLI::Validator kDottedIPv4(
    [](std::string& text) -> std::string { return IsDottedIPv4(text) ? "" : text + " is not a dotted IPv4 address"; },
    "");

// A whole number from low to high, in decimal.
template <typename T>
void AddWholeNumber(CLI::App& app, const char* name, T& value, const char* help, const char* typeName, T low, T high) {
    app.add_option(name, value, help)->type_name(typeName)->transform(WholeNumber(low, high));
}

// CLI11 says "--port: 1 required N missing" and names the option in no way
// a program can take. It takes any next word for an option's value, so the
// option without one is the last word.
std::string MissingValue(const CLI::App& app, int argc, char** argv) {
    const CLI::Option* option = argc > 1 ? app.get_option_no_throw(argv[argc - 1]) : nullptr;
    if (option && option->get_expected_min() > 0)
        return std::string(argv[argc - 1]) + " needs a value, " + option->get_type_name();
    return {};
}

int UsageError(const CLI::App& app, const std::string& reason) {
    std::fprintf(stderr, "korrin-sim: %s\n%s", reason.c_str(), app.help().c_str());
    return kUsageError;
}

} // namespace

int ReadCommandLine(int argc, char** argv, SimulatorSettings& settings) {
    CLI::App app("A simulated pulse-counting unit for the Korrin console.", "korrin-sim");
    app.get_formatter()->column_width(18);
    app.set_help_flag("--help", "show this text");
    app.set_version_flag("--version", "korrin-sim " KORRIN_VERSION "\n", "show the version");
    // Every option is taken as often as it comes, and one given more than
    // once is then refused in words, as CLI11's own refusal counts values.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    int modelCode = settings.unit.modelCode;
    int unitId = settings.unit.unitId;
    int inputs = settings.unit.inputs;
    app.add_option("--address", settings.address, "listen on IPv4 address A (default 127.0.0.1)")
        ->type_name("A")
        ->check(kDottedIPv4);
    AddWholeNumber(app, "--port", settings.port, "listen on TCP port N (default 10003; 0 picks a free one)", "N",
                   0u, kHighestPort);
    AddWholeNumber(app, "--units", settings.units,
                   "simulate N units (1-10000, default 1), each with its own\n"
                   "state, on N consecutive ports from --port",
                   "N", 1u, 10000u);
    AddWholeNumber(app, "--model", modelCode,
                   "model code 0-7 (default 0, KV-10; 5 is KV-15, 6 KV-16;\n"
                   "1-4 have no pulse mode, 7 is refused by the console)",
                   "M", 0, 7);
    AddWholeNumber(app, "--unit-id", unitId, "unit ID 0-15 (default 1)", "N", 0, 15);
    AddWholeNumber(app, "--inputs", inputs,
                   "DI1-DI5 states as bits 0-4 (default 0); the counting\n"
                   "input follows the pulses",
                   "MASK", 0, 31);
    app.add_option("--rate", settings.unit.pulsesPerSecond,
                   "pulses per second on the counting input, 0-1e6\n(default 25)")
        ->type_name("R")
        ->check(kPulseRate);
    app.add_flag("--trace", settings.trace, "print every byte: <XX> received, [XX] sent");
    std::string control;
    app.add_option("--control", control,
                   "answer the control interface over HTTP on ADDRESS:PORT\n"
                   "(a bare PORT is on 127.0.0.1; 0 picks a free one)")
        ->type_name("ADDRESS:PORT")
        ->check(kControlEndpoint);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return PrintOrFail("korrin-sim", app.help(), 1);
    } catch (const CLI::CallForVersion&) {
        return PrintOrFail("korrin-sim", "korrin-sim " KORRIN_VERSION "\n", 1);
    } catch (const CLI::ArgumentMismatch& error) {
        std::string missing = MissingValue(app, argc, argv);
        return UsageError(app, missing.empty() ? error.what() : missing);
    } catch (const CLI::ParseError& error) {
        return UsageError(app, error.what());
    }
    for (const CLI::Option* option : app.get_options())
        if (option->get_expected_min() > 0 && option->count() > 1)
            return UsageError(app, option->get_name() + " is given " +
                                       (option->count() == 2 ? "twice" : std::to_string(option->count()) + " times") +
                                       "; give it once");
    if (settings.units - 1 > kHighestPort - settings.port)
        return UsageError(app, "--units " + std::to_string(settings.units) + " from --port " +
                                   std::to_string(settings.port) + " would go past port 65535");
    if (!control.empty()) {
        std::string why;
        settings.control = ControlEndpoint(control, why);
    }
    settings.unit.modelCode = modelCode;
    settings.unit.unitId = unitId;
    settings.unit.inputs = static_cast<std::uint8_t>(inputs);
    return -1;
}
