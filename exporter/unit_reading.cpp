#include "exporter/unit_reading.h"

#include "protocol/replies.h"
#include "protocol/unit_models.h"
#include "unit_client/switch_check.h"

#include <iterator>

namespace {

// The unit as a reading asks it: each round trip by the deadline, its
// requests kept in asking while it is under way.
class Reader {
public:
    Reader(UnitClient& client, Clock::time_point deadline, std::vector<Bytes>& asking)
        : client_(client), deadline_(deadline), asking_(asking) {}

    asio::awaitable<void> Connect() {
        asking_.clear();
        co_await client_.Connect(deadline_);
    }
    // The replies stay with their requests, so that each is read by the
    // request it answers (Reply).
    asio::awaitable<void> AskAll(const std::vector<CommandSlot>& slots) {
        asking_.clear();
        for (CommandSlot slot : slots)
            asking_.push_back(RequestBytes(slot));
        replies_ = co_await client_.AskAll(asking_, deadline_);
    }
    asio::awaitable<Bytes> Ask(CommandSlot slot) {
        const std::vector<CommandSlot> slots(1, slot);
        co_await AskAll(slots);
        co_return Reply(slot);
    }
    const Bytes& Reply(CommandSlot slot) const { return ReplyTo(slot, asking_, replies_); }
    const UnitClient& Client() const { return client_; }

private:
    UnitClient& client_;
    const Clock::time_point deadline_;
    std::vector<Bytes>& asking_;
    std::vector<Bytes> replies_;
};

// What a model with a panel is asked besides its outputs, in this order.
constexpr CommandSlot kPanelRequests[] = {CommandSlot::CheckPulseMode, CommandSlot::CheckSetting,
                                          CommandSlot::InquireCount};

// The identification goes alone: a service that is no unit is refused on
// its reply before it is sent anything more. What the model has does not
// depend on each other's replies and goes in one round trip; only the
// continuous measurement, asked in start-stop alone, waits for the setting.
asio::awaitable<void> Read(Reader& unit, UnitReading& reading) {
    co_await unit.Connect();
    const Identification identification = ReadIdentification(co_await unit.Ask(CommandSlot::CheckIdentification));
    reading.model = identification.model;
    reading.unitId = identification.unitId;
    if (!KnownModel(reading.model))
        throw UnknownModel{unit.Client().Address().Text() + ": model code 7 names no model Korrin works with"};
    const UnitModel& model = UnitModelTable[reading.model];
    for (int i = 0; i < InputsReported(reading.model); ++i)
        reading.inputs.push_back(identification.Lit(i));
    std::vector<CommandSlot> slots;
    if (model.doCount > 0)
        slots.push_back(CommandSlot::CheckOutputState);
    if (model.panel != UnitPanel::None)
        slots.insert(slots.end(), std::begin(kPanelRequests), std::end(kPanelRequests));
    if (slots.empty())
        co_return;
    co_await unit.AskAll(slots);
    if (model.doCount > 0) {
        const std::uint8_t outputs = ReadOutputs(unit.Reply(CommandSlot::CheckOutputState));
        for (int j = 0; j < model.doCount; ++j)
            reading.outputs.push_back(OutputLit(outputs, j) != 0);
    }
    if (model.panel == UnitPanel::None)
        co_return;
    reading.pulseModeOn =
        IsOn(unit.Client().Address(), CommandSlot::CheckPulseMode, unit.Reply(CommandSlot::CheckPulseMode));
    reading.measurementTime = ReadSetting(unit.Reply(CommandSlot::CheckSetting)).MeasurementTime();
    reading.count = ReadCount(unit.Reply(CommandSlot::InquireCount));
    if (*reading.measurementTime == kStartStopTime) {
        Bytes continuous = co_await unit.Ask(CommandSlot::CheckContinuous);
        reading.continuousRunning = IsOn(unit.Client().Address(), CommandSlot::CheckContinuous, continuous);
    }
}

} // namespace

asio::awaitable<UnitReading> ReadUnit(UnitClient& client, Clock::time_point deadline, std::vector<Bytes>& asking) {
    UnitReading reading;
    Reader unit(client, deadline, asking);
    try {
        co_await Read(unit, reading);
    } catch (...) {
        client.Close();
        throw;
    }
    client.Close();
    co_return reading;
}
