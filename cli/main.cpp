// korrin-cli: the pulse-counting unit from scripts. It asks what the console
// asks, with the same requests, and reads the replies with the same decoders.
#include "cli/list_texts.h"
#include "cli/unit_link.h"
#include "platform/native_socket.h"
#include "protocol/command_table.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"
#include "resources/resource_ids.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

enum ExitCode { kDone = 0, kRefused = 1, kBadUsage = 2, kConnectionFailed = 3 };

constexpr std::uint16_t kDefaultPort = 10003;
constexpr double kShortestInterval = 0.1;

constexpr const char* kUsage =
    "Usage: korrin-cli COMMAND [OPTIONS] ADDRESS[:PORT]...\n"
    "The Korrin pulse-counting unit from scripts. PORT is 10003 when left out.\n"
    "\n"
    "Commands:\n"
    "  identify                      unit ID, model, inputs and outputs\n"
    "  pulse [on|off]                show or switch pulse mode\n"
    "  setting                       show the measurement setting\n"
    "  setting set [--input N] [--edge up|down] [--time 0.1s|1s|10s|start-stop]\n"
    "              [--chattering TEXT]\n"
    "                                change the named parts of the setting\n"
    "  measure [start|stop]          show or switch continuous measurement\n"
    "  count [--every S] [--for S] [--csv]\n"
    "                                the pulse count, once or every S seconds\n"
    "  inputs [--every S] [--for S] [--csv]\n"
    "                                the input states, once or every S seconds\n"
    "  output DO<n> on|off|toggle    switch one output\n"
    "\n"
    "count and inputs take several addresses and poll the units together.\n"
    "\n"
    "Options:\n"
    "  --timeout S    longest wait for a connection or a reply (default 2)\n"
    "  --every S      poll every S seconds (at least 0.1) until interrupted\n"
    "  --for S        stop polling after S seconds\n"
    "  --csv          CSV rows: time (ISO 8601 UTC), address, value\n"
    "  --help         show this text\n"
    "\n"
    "Exit status: 0 done, 1 refused by the unit's model, 2 bad usage,\n"
    "3 connection failed, broke or timed out.\n";

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

struct UsageError {
    std::string message;
};

struct Refusal {
    std::string message;
};

struct Options {
    std::string command;
    std::vector<std::string> words;     // after the command: on, set, DO1, ...
    std::vector<std::string> addresses;
    double timeout = 2;
    std::optional<double> every;
    std::optional<double> duration;
    bool csv = false;
    std::optional<int> input;
    std::optional<int> edge;
    std::optional<int> timeEntry;
    std::optional<int> chatteringEntry;
};

double Seconds(const std::string& option, const char* text, double lowest) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < lowest) {
        char message[80];
        std::snprintf(message, sizeof message, " needs a number of seconds, at least %g", lowest);
        throw UsageError{option + message};
    }
    return value;
}

// The index of text among the entries of a set-up list, compared without the
// blanks that align them; -1 when it is none of them.
int EntryNamed(unsigned firstText, int entries, std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    for (int i = 0; i < entries; ++i)
        if (ListText(firstText, i) == text)
            return i;
    return -1;
}

constexpr const char* kTimeNames[] = {"0.1s", "1s", "10s", "start-stop"}; // by measurement-time entry
constexpr const char* kEdgeNames[] = {"up", "down"};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                throw UsageError{word + " needs a value"};
            return argv[++i];
        };
        if (word == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(kDone);
        } else if (word == "--csv") {
            options.csv = true;
        } else if (word == "--timeout") {
            options.timeout = Seconds(word, value(), 0.1);
        } else if (word == "--every") {
            options.every = Seconds(word, value(), kShortestInterval);
        } else if (word == "--for") {
            options.duration = Seconds(word, value(), 0);
        } else if (word == "--input") {
            std::string n = value();
            if (n.size() != 1 || n[0] < '1' || n[0] > '0' + kPulseInputs)
                throw UsageError{"--input takes 1 to 5"};
            options.input = n[0] - '1';
        } else if (word == "--edge") {
            std::string edge = value();
            auto found = std::find(std::begin(kEdgeNames), std::end(kEdgeNames), edge);
            if (found == std::end(kEdgeNames))
                throw UsageError{"--edge takes up or down"};
            options.edge = static_cast<int>(found - std::begin(kEdgeNames));
        } else if (word == "--time") {
            std::string time = value();
            auto found = std::find(std::begin(kTimeNames), std::end(kTimeNames), time);
            if (found == std::end(kTimeNames))
                throw UsageError{"--time takes 0.1s, 1s, 10s or start-stop"};
            options.timeEntry = static_cast<int>(found - std::begin(kTimeNames));
        } else if (word == "--chattering") {
            int entry = EntryNamed(IDS_CHATTERING_FIRST, kChatteringEntries, value());
            if (entry < 0)
                throw UsageError{"--chattering takes off or 4 msec to 20 msec"};
            options.chatteringEntry = entry;
        } else if (word.rfind("--", 0) == 0) {
            throw UsageError{"unknown option " + word};
        } else if (options.command.empty()) {
            options.command = word;
        } else if (word.find_first_not_of("0123456789.:") == std::string::npos) {
            options.addresses.push_back(word);
        } else {
            options.words.push_back(word);
        }
    }
    const std::string& c = options.command;
    auto allowed = [&](std::initializer_list<std::vector<std::string>> forms) {
        for (const auto& form : forms)
            if (form == options.words)
                return;
        throw UsageError{"wrong words after " + c};
    };
    if (c == "identify" || c == "count" || c == "inputs")
        allowed({{}});
    else if (c == "pulse")
        allowed({{}, {"on"}, {"off"}});
    else if (c == "setting")
        allowed({{}, {"set"}});
    else if (c == "measure")
        allowed({{}, {"start"}, {"stop"}});
    else if (c == "output") {
        const auto& w = options.words;
        if (w.size() != 2 || w[0].size() != 3 || w[0].rfind("DO", 0) != 0 || w[0][2] < '1' ||
            w[0][2] > '0' + kOutputCount || (w[1] != "on" && w[1] != "off" && w[1] != "toggle"))
            throw UsageError{"output takes DO1, DO2 or DO3, then on, off or toggle"};
    } else
        throw UsageError{c.empty() ? "no command" : "unknown command " + c};
    if (options.addresses.empty())
        throw UsageError{"no address"};
    bool polls = c == "count" || c == "inputs";
    if (!polls && options.addresses.size() > 1)
        throw UsageError{c + " takes one address"};
    if (!polls && (options.every || options.duration || options.csv))
        throw UsageError{"--every, --for and --csv go with count and inputs"};
    if (options.duration && !options.every)
        throw UsageError{"--for goes with --every"};
    bool setsSetting = c == "setting" && options.words == std::vector<std::string>{"set"};
    if (!setsSetting && (options.input || options.edge || options.timeEntry || options.chatteringEntry))
        throw UsageError{"--input, --edge, --time and --chattering go with setting set"};
    return options;
}

struct Unit {
    UnitLink link;
    int model = -1;
    bool reported = false; // its problem is on stderr
};

Clock::time_point Deadline(const Options& options) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeout));
}

Bytes Request(int slot) {
    const CommandEntry& entry = CommandTable[slot];
    return entry.subCode == NoSubCode ? Bytes{entry.code} : Bytes{entry.code, entry.subCode};
}

std::size_t ReplyLength(std::uint8_t code) { return 1 + static_cast<std::size_t>(ReplyPayloadLength(code)); }

// One request to one unit; its reply, or nothing with the unit's problem set.
std::optional<Bytes> Ask(Unit& unit, const Bytes& request, std::size_t length, const Options& options) {
    std::vector<UnitLink*> links{&unit.link};
    Exchange(links, request, length, Deadline(options));
    if (!unit.link.problem.empty())
        return std::nullopt;
    return unit.link.reply;
}

std::optional<Bytes> AskCode(Unit& unit, const Bytes& request, const Options& options) {
    std::optional<Bytes> reply = Ask(unit, request, ReplyLength(request[0]), options);
    if (reply && (*reply)[0] != request[0]) {
        char text[64];
        std::snprintf(text, sizeof text, "reply %02X to request %02X", (*reply)[0], request[0]);
        unit.link.problem = text;
        Close(unit.link);
        return std::nullopt;
    }
    return reply;
}

std::string InputDigits(const Bytes& identification, int model) {
    int count = model < kSilentlyRefusedModel && UnitModelTable[model].diCount > 0 ? UnitModelTable[model].diCount
                                                                                    : kPulseInputs;
    std::string digits;
    for (int i = 0; i < count; ++i)
        digits += InputLit(identification[0], identification[1], i) ? '1' : '0';
    return digits;
}

std::string OutputDigits(std::uint8_t state) {
    std::string digits;
    for (int j = 0; j < kOutputCount; ++j)
        digits += OutputLit(state, j) ? '1' : '0';
    return digits;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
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

// Connects and identifies every unit; refuses model 7 as the console does.
void Open(std::vector<Unit>& units, const Options& options) {
    for (const std::string& given : options.addresses) {
        Unit& unit = units.emplace_back();
        unit.link.name = given;
        std::string address = given;
        unsigned long port = kDefaultPort;
        if (auto colon = given.find(':'); colon != std::string::npos) {
            address = given.substr(0, colon);
            char* end = nullptr;
            port = std::strtoul(given.c_str() + colon + 1, &end, 10);
            if (*end != '\0' || port == 0 || port > 65535)
                throw UsageError{"bad port in " + given};
        }
        Connect(unit.link, address, static_cast<std::uint16_t>(port), Deadline(options));
    }
    std::vector<UnitLink*> links;
    for (Unit& unit : units)
        links.push_back(&unit.link);
    Exchange(links, Request(CheckIdentification), 2, Deadline(options));
    for (Unit& unit : units) {
        if (!unit.link.problem.empty())
            continue;
        unit.model = ModelOf(unit.link.reply[0]);
        if (unit.model == kSilentlyRefusedModel)
            throw Refusal{unit.link.name + ": model code 7 is refused"};
    }
}

void NeedsPulseMode(const Unit& unit) {
    if (UnitModelTable[unit.model].panel == UnitPanel::None)
        throw Refusal{unit.link.name + ": " + UnitModelTable[unit.model].name + " has no pulse mode"};
}

void PrintSetting(const Bytes& reply) {
    std::uint8_t setting = reply[1];
    int chattering = ChatteringEntry(reply[2]);
    std::printf("input DI%d\n", PulseInputOf(setting));
    std::printf("edge %s\n", kEdgeNames[EdgeOf(setting)]);
    std::printf("time %s\n", kTimeNames[MeasurementTimeEntry(MeasurementTimeOf(setting))]);
    if (chattering >= 0)
        std::printf("chattering %s\n", ListText(IDS_CHATTERING_FIRST, chattering).c_str());
    else
        std::printf("chattering code 0x%02X\n", reply[2]);
}

void PrintStatus(const char* what, std::uint8_t code, std::uint8_t status, const char* on, const char* off) {
    switch (OutcomeOf(code, status)) {
    case Outcome::On: std::printf("%s %s\n", what, on); break;
    case Outcome::Off: std::printf("%s %s\n", what, off); break;
    case Outcome::Unknown: std::printf("%s 0x%02X\n", what, status); break;
    }
}

// The commands for one unit. Each returns once its lines are printed; a
// failed exchange leaves the unit's problem set.
void RunOnOne(Unit& unit, const Options& options) {
    const std::string& c = options.command;
    const std::vector<std::string>& words = options.words;
    const UnitModel& model = UnitModelTable[unit.model];
    if (c == "identify") {
        const Bytes identification = unit.link.reply;
        std::printf("unit %X\nmodel %s\ninputs %s\n", UnitIdOf(identification[0]), model.name,
                    InputDigits(identification, unit.model).c_str());
        if (model.doCount > 0)
            if (auto state = AskCode(unit, Request(CheckOutputState), options))
                std::printf("outputs %s\n", OutputDigits((*state)[1]).c_str());
        return;
    }
    if (c == "output") {
        if (model.doCount == 0)
            throw Refusal{unit.link.name + ": " + model.name + " has no outputs"};
        auto state = AskCode(unit, Request(CheckOutputState), options);
        if (!state)
            return;
        int bit = 1 << (words[0][2] - '1');
        std::uint8_t outputs = (*state)[1];
        outputs = static_cast<std::uint8_t>(words[1] == "on" ? outputs | bit : words[1] == "off" ? outputs & ~bit
                                                                                                 : outputs ^ bit);
        if (auto written = AskCode(unit, {CommandTable[WriteOutputState].code, outputs}, options))
            std::printf("outputs %s\n", OutputDigits((*written)[1]).c_str());
        return;
    }
    NeedsPulseMode(unit);
    if (c == "pulse") {
        Bytes request = words.empty() ? Request(CheckPulseMode) : Request(words[0] == "on" ? PulseModeOn : PulseModeOff);
        if (auto reply = AskCode(unit, request, options))
            PrintStatus("pulse", (*reply)[0], (*reply)[1], "on", "off");
    } else if (c == "measure") {
        Bytes request =
            words.empty() ? Request(CheckContinuous) : Request(words[0] == "start" ? StartContinuous : StopContinuous);
        if (auto reply = AskCode(unit, request, options))
            PrintStatus("measure", (*reply)[0], (*reply)[1], "running", "stopped");
    } else if (c == "setting") {
        auto reply = AskCode(unit, Request(CheckSetting), options);
        if (!reply)
            return;
        if (!words.empty()) {
            std::uint8_t setting = (*reply)[1];
            int input = options.input.value_or(PulseInputOf(setting) - 1);
            int edge = options.edge.value_or(EdgeOf(setting));
            int time = options.timeEntry.value_or(MeasurementTimeEntry(MeasurementTimeOf(setting)));
            int chattering = options.chatteringEntry.value_or(std::max(ChatteringEntry((*reply)[2]), 0));
            Bytes request{CommandTable[WriteSetting].code, SettingByte(input, edge, time), ChatteringCode(chattering)};
            reply = AskCode(unit, request, options);
            if (!reply)
                return;
        }
        PrintSetting(*reply);
    }
}

// count and inputs: every unit asked at once, a row per unit and reading.
void Poll(std::vector<Unit>& units, const Options& options) {
    bool counts = options.command == "count";
    for (Unit& unit : units)
        if (counts && unit.link.problem.empty())
            NeedsPulseMode(unit);
    if (options.csv)
        std::printf("time,address,%s\n", counts ? "count" : "inputs");
    Bytes request = Request(counts ? InquireCount : CheckIdentification);
    std::size_t length = counts ? ReplyLength(request[0]) : 2;
    auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.every.value_or(0)));
    Clock::time_point start = Clock::now();
    Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options.duration.value_or(0)));
    for (Clock::time_point next = start;; next += interval) {
        std::vector<UnitLink*> links;
        for (Unit& unit : units)
            links.push_back(&unit.link);
        Exchange(links, request, length, Deadline(options));
        std::string time = IsoTime(std::chrono::system_clock::now());
        bool anyLeft = false;
        for (Unit& unit : units) {
            if (!unit.link.problem.empty()) {
                if (!unit.reported)
                    std::fprintf(stderr, "korrin-cli: %s: %s\n", unit.link.name.c_str(), unit.link.problem.c_str());
                unit.reported = true;
                continue;
            }
            anyLeft = true;
            const Bytes& reply = unit.link.reply;
            std::string value;
            if (counts) {
                CountReading reading = DecodeCount({reply[1], reply[2], reply[3], reply[4]});
                value = reading.overflow ? "overflow" : std::to_string(reading.count);
            } else {
                value = InputDigits(reply, ModelOf(reply[0]));
            }
            if (options.csv)
                std::printf("%s,%s,%s\n", time.c_str(), unit.link.name.c_str(), value.c_str());
            else if (units.size() > 1)
                std::printf("%s %s\n", unit.link.name.c_str(), value.c_str());
            else
                std::printf(counts ? "%s\n" : "inputs %s\n", value.c_str());
        }
        std::fflush(stdout);
        if (!options.every || !anyLeft || stopRequested || (options.duration && next + interval > end))
            return;
        SleepUntil(next + interval, stopRequested);
        if (stopRequested)
            return;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::vector<Unit> units;
    try {
        Options options = Parse(argc, argv);
        native::StartSockets();
        Open(units, options);
        if (options.command == "count" || options.command == "inputs") {
            Poll(units, options);
        } else if (units[0].link.problem.empty()) {
            RunOnOne(units[0], options);
        }
    } catch (const UsageError& error) {
        std::fprintf(stderr, "korrin-cli: %s\n\n%s", error.message.c_str(), kUsage);
        return kBadUsage;
    } catch (const Refusal& refusal) {
        std::fprintf(stderr, "korrin-cli: %s\n", refusal.message.c_str());
        return kRefused;
    }
    int result = kDone;
    for (Unit& unit : units) {
        if (unit.link.problem.empty())
            continue;
        if (!unit.reported)
            std::fprintf(stderr, "korrin-cli: %s: %s\n", unit.link.name.c_str(), unit.link.problem.c_str());
        result = kConnectionFailed;
    }
    for (Unit& unit : units)
        Close(unit.link);
    return result;
}
