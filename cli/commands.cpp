// The commands for one unit, once. What the unit reports is printed only when
// the whole command has succeeded; a switch succeeds only when the unit then
// reports the state that was asked for.
#include "cli/exit_status.h"
#include "cli/list_texts.h"
#include "cli/run.h"
#include "protocol/replies.h"
#include "protocol/unit_models.h"
#include "resources/resource_ids.h"
#include "unit_client/switch_check.h"


namespace {

std::string Hex(std::uint8_t byte) { return "0x" + HexBytes(&byte, 1); }

// "pulse on", "measure stopped", or the status byte where it is none of them.
std::string StatusLine(const char* what, const Bytes& reply, const char* on, const char* off) {
    switch (ReadStatus(reply)) {
    case Outcome::On: return std::string(what) + " " + on;
    case Outcome::Off: return std::string(what) + " " + off;
    case Outcome::Unknown: break;
    }
    return std::string(what) + " " + Hex(StatusByte(reply));
}

std::vector<std::string> SettingLines(const Setting& setting) {
    int input = setting.PulseInput();
    int chattering = ChatteringEntry(setting.chatteringCode);
    return {
        input >= 1 && input <= kPulseInputs ? "input DI" + std::to_string(input) : "input code " + std::to_string(input),
        std::string("edge ") + kEdgeNames[setting.Edge()],
        std::string("time ") + kTimeNames[MeasurementTimeEntry(setting.MeasurementTime())],
        chattering >= 0 ? "chattering " + ListText(IDS_CHATTERING_FIRST, chattering)
                        : "chattering code " + Hex(setting.chatteringCode),
    };
}

asio::awaitable<std::vector<std::string>> Switch(Run& run, Unit& unit, CommandSlot slot, const char* what, const char* on,
                                                 const char* off) {
    Bytes request = RequestBytes(slot);
    Bytes reply = co_await unit.client.Ask(request, Deadline(run));
    std::string line = StatusLine(what, reply, on, off);
    CheckAsAsked(unit.client.Address(), request, reply, line);
    co_return std::vector<std::string>{line};
}

// Reads the setting, changes only the parts named, writes it. A part that is
// not named must be one the lists can hold, or it could not be written back
// as it was.
asio::awaitable<std::vector<std::string>> WriteSetting(Run& run, Unit& unit, const Setting& current) {
    const Options& o = run.options;
    int input = o.input.value_or(current.PulseInput() - 1);
    int chattering = o.chatteringEntry.value_or(ChatteringEntry(current.chatteringCode));
    if (input < 0 || input >= kPulseInputs || chattering < 0)
        throw UnitFailure(UnitFailure::Reply, unit.client.Address(),
                          "the unit's setting " + HexBytes({current.byte, current.chatteringCode}) +
                              " has a part the lists cannot hold; name " +
                              (chattering < 0 ? "--chattering" : "--input") + " to write it");
    int edge = o.edge.value_or(current.Edge());
    int time = o.timeEntry.value_or(MeasurementTimeEntry(current.MeasurementTime()));
    Bytes request = SettingWriteRequest(SettingByte(input, edge, time), ChatteringCode(chattering));
    const Bytes reply = co_await unit.client.Ask(request, Deadline(run));
    const Setting written = ReadSetting(reply);
    CheckAsAsked(unit.client.Address(), request, reply, "setting " + HexBytes({written.byte, written.chatteringCode}));
    co_return SettingLines(written);
}

asio::awaitable<std::vector<std::string>> SwitchOutput(Run& run, Unit& unit) {
    std::uint8_t outputs =
        ReadOutputs(co_await unit.client.Ask(RequestBytes(CommandSlot::CheckOutputState), Deadline(run)));
    int bit = 1 << run.options.output;
    const std::string& action = run.options.action;
    outputs = action == "on" || action == "off" ? WithOutput(outputs, run.options.output, action == "on")
                                                : static_cast<std::uint8_t>(outputs ^ bit);
    Bytes request = OutputWriteRequest(outputs);
    const Bytes reply = co_await unit.client.Ask(request, Deadline(run));
    std::string line = "outputs " + OutputDigits(ReadOutputs(reply));
    CheckAsAsked(unit.client.Address(), request, reply, line);
    co_return std::vector<std::string>{line};
}

asio::awaitable<std::vector<std::string>> Perform(Run& run, Unit& unit, const Identification& identification) {
    const std::string& c = run.options.command;
    const std::string& action = run.options.action;
    const UnitModel& model = UnitModelTable[unit.model];
    if (c == "identify") {
        std::vector<std::string> lines{"unit " + std::string(1, UnitIdDigit(identification.unitId)),
                                       std::string("model ") + model.name, "inputs " + InputDigits(identification)};
        if (model.doCount > 0) {
            const Bytes state = co_await unit.client.Ask(RequestBytes(CommandSlot::CheckOutputState), Deadline(run));
            lines.push_back("outputs " + OutputDigits(ReadOutputs(state)));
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
    const Setting current = ReadSetting(co_await unit.client.Ask(RequestBytes(CommandSlot::CheckSetting), Deadline(run)));
    if (action == "set")
        co_return co_await WriteSetting(run, unit, current);
    co_return SettingLines(current);
}

} // namespace

asio::awaitable<void> RunCommand(Run& run, Unit& unit) {
    try {
        const Identification identification = co_await Identify(run, unit);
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
