// The commands for one unit, once. What the unit reports is printed only when
// the whole command has succeeded; a switch succeeds only when the unit then
// reports the state that was asked for.
#include "cli/exit_status.h"
#include "cli/list_texts.h"
#include "cli/run.h"
#include "protocol/framing.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"
#include "resources/resource_ids.h"


namespace {

std::string Hex(std::uint8_t byte) { return "0x" + HexBytes(&byte, 1); }

// "pulse on", "measure stopped", or the status byte where it is none of them.
std::string StatusLine(const char* what, const Bytes& reply, const char* on, const char* off) {
    switch (OutcomeOf(reply[0], reply[1])) {
    case Outcome::On: return std::string(what) + " " + on;
    case Outcome::Off: return std::string(what) + " " + off;
    case Outcome::Unknown: break;
    }
    return std::string(what) + " " + Hex(reply[1]);
}

std::vector<std::string> SettingLines(std::uint8_t setting, std::uint8_t chatteringCode) {
    int input = PulseInputOf(setting);
    int chattering = ChatteringEntry(chatteringCode);
    return {
        input >= 1 && input <= kPulseInputs ? "input DI" + std::to_string(input) : "input code " + std::to_string(input),
        std::string("edge ") + kEdgeNames[EdgeOf(setting)],
        std::string("time ") + kTimeNames[MeasurementTimeEntry(MeasurementTimeOf(setting))],
        chattering >= 0 ? "chattering " + ListText(IDS_CHATTERING_FIRST, chattering)
                        : "chattering code " + Hex(chatteringCode),
    };
}

// The unit reported other than it was told: the command failed.
UnitFailure NotAsAsked(const Unit& unit, const Bytes& request, const std::string& reported) {
    return UnitFailure(UnitFailure::Reply, unit.client.Address(),
                       "after request " + HexBytes(request) + " the unit reports " + reported);
}

asio::awaitable<std::vector<std::string>> Switch(Run& run, Unit& unit, CommandSlot slot, const char* what, const char* on,
                                                 const char* off) {
    Bytes request = RequestBytes(slot);
    Bytes reply = co_await unit.client.Ask(request, Deadline(run));
    std::string line = StatusLine(what, reply, on, off);
    bool wantOn = EntryOf(slot).subCode == 1;
    if (OutcomeOf(reply[0], reply[1]) != (wantOn ? Outcome::On : Outcome::Off))
        throw NotAsAsked(unit, request, line);
    co_return std::vector<std::string>{line};
}

// Reads the setting, changes only the parts named, writes it. A part that is
// not named must be one the lists can hold, or it could not be written back
// as it was.
asio::awaitable<std::vector<std::string>> WriteSetting(Run& run, Unit& unit, const Bytes& current) {
    const Options& o = run.options;
    std::uint8_t setting = current[1];
    int input = o.input.value_or(PulseInputOf(setting) - 1);
    int chattering = o.chatteringEntry.value_or(ChatteringEntry(current[2]));
    if (input < 0 || input >= kPulseInputs || chattering < 0)
        throw UnitFailure(UnitFailure::Reply, unit.client.Address(),
                          "the unit's setting " + HexBytes({current[1], current[2]}) +
                              " has a part the lists cannot hold; name " +
                              (chattering < 0 ? "--chattering" : "--input") + " to write it");
    int edge = o.edge.value_or(EdgeOf(setting));
    int time = o.timeEntry.value_or(MeasurementTimeEntry(MeasurementTimeOf(setting)));
    Bytes request = SettingWriteRequest(SettingByte(input, edge, time), ChatteringCode(chattering));
    Bytes written = co_await unit.client.Ask(request, Deadline(run));
    std::vector<std::string> lines = SettingLines(written[1], written[2]);
    if (written[1] != request[1] || written[2] != request[2])
        throw NotAsAsked(unit, request, "setting " + HexBytes({written[1], written[2]}));
    co_return lines;
}

asio::awaitable<std::vector<std::string>> SwitchOutput(Run& run, Unit& unit) {
    Bytes state = co_await unit.client.Ask(RequestBytes(CommandSlot::CheckOutputState), Deadline(run));
    int bit = 1 << run.options.output;
    const std::string& action = run.options.action;
    std::uint8_t outputs = state[1];
    outputs = action == "on" || action == "off" ? WithOutput(outputs, run.options.output, action == "on")
                                                : static_cast<std::uint8_t>(outputs ^ bit);
    Bytes request = OutputWriteRequest(outputs);
    Bytes written = co_await unit.client.Ask(request, Deadline(run));
    std::string line = "outputs " + OutputDigits(written[1]);
    if (written[1] != outputs)
        throw NotAsAsked(unit, request, line);
    co_return std::vector<std::string>{line};
}

asio::awaitable<std::vector<std::string>> Perform(Run& run, Unit& unit, const Bytes& identification) {
    const std::string& c = run.options.command;
    const std::string& action = run.options.action;
    const UnitModel& model = UnitModelTable[unit.model];
    if (c == "identify") {
        std::vector<std::string> lines{"unit " + std::string(1, UnitIdDigit(UnitIdOf(identification[0]))),
                                       std::string("model ") + model.name, "inputs " + InputDigits(identification)};
        if (model.doCount > 0) {
            Bytes state = co_await unit.client.Ask(RequestBytes(CommandSlot::CheckOutputState), Deadline(run));
            lines.push_back("outputs " + OutputDigits(state[1]));
        }
        co_return lines;
    }
    if (c == "output") {
        if (model.doCount == 0)
            throw Refusal{unit.client.Address().Text() + ": " + model.name + " has no outputs"};
        co_return co_await SwitchOutput(run, unit);
    }
    NeedsPulseMode(unit);
    if (c == "pulse") {
        if (!action.empty())
            co_return co_await Switch(run, unit, action == "on" ? CommandSlot::PulseModeOn : CommandSlot::PulseModeOff, "pulse", "on", "off");
        Bytes reply = co_await unit.client.Ask(RequestBytes(CommandSlot::CheckPulseMode), Deadline(run));
        co_return std::vector<std::string>{StatusLine("pulse", reply, "on", "off")};
    }
    if (c == "measure") {
        if (!action.empty())
            co_return co_await Switch(run, unit, action == "start" ? CommandSlot::StartContinuous : CommandSlot::StopContinuous, "measure",
                                      "running", "stopped");
        Bytes reply = co_await unit.client.Ask(RequestBytes(CommandSlot::CheckContinuous), Deadline(run));
        co_return std::vector<std::string>{StatusLine("measure", reply, "running", "stopped")};
    }
    // setting
    Bytes current = co_await unit.client.Ask(RequestBytes(CommandSlot::CheckSetting), Deadline(run));
    if (action == "set")
        co_return co_await WriteSetting(run, unit, current);
    co_return SettingLines(current[1], current[2]);
}

} // namespace

asio::awaitable<void> RunCommand(Run& run, Unit& unit) {
    try {
        Bytes identification = co_await Identify(run, unit);
        std::vector<std::string> lines = co_await Perform(run, unit, identification);
        for (const std::string& line : lines)
            run.out.Line(line);
    } catch (const UnitFailure& failure) {
        Report(run, failure);
    } catch (const Refusal& refusal) {
        Report(run, refusal);
    }
    unit.client.Close();
}
