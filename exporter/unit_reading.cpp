#include "exporter/unit_reading.h"

#include "protocol/command_table.h"
#include "protocol/unit_models.h"

namespace {

bool IsOn(const Bytes& reply) { return OutcomeOf(reply[0], reply[1]) == Outcome::On; }

// A status byte that is neither on nor off is a reply the client's checks
// cannot know of; it is not turned into either.
void NeedOnOrOff(const UnitClient& client, const Bytes& request, const Bytes& reply) {
    if (OutcomeOf(reply[0], reply[1]) == Outcome::Unknown)
        throw UnitFailure::BadReply(client.Address(), request, reply, "neither on nor off");
}

// The unit as a reading asks it: each exchange by the deadline, the request
// under way kept in asking.
class Reader {
public:
    Reader(UnitClient& client, Clock::time_point deadline, Bytes& asking)
        : client_(client), deadline_(deadline), asking_(asking) {}

    asio::awaitable<void> Connect() {
        asking_.clear();
        co_await client_.Connect(deadline_);
    }
    asio::awaitable<Bytes> Ask(CommandSlot slot) {
        asking_ = RequestBytes(slot);
        co_return co_await client_.Ask(asking_, deadline_);
    }
    asio::awaitable<Bytes> AskOnOff(CommandSlot slot) {
        Bytes reply = co_await Ask(slot);
        NeedOnOrOff(client_, asking_, reply);
        co_return reply;
    }
    const UnitClient& Client() const { return client_; }

private:
    UnitClient& client_;
    const Clock::time_point deadline_;
    Bytes& asking_;
};

asio::awaitable<void> Read(Reader& unit, UnitReading& reading) {
    co_await unit.Connect();
    Bytes identification = co_await unit.Ask(CommandSlot::CheckIdentification);
    reading.model = ModelOf(identification[0]);
    reading.unitId = UnitIdOf(identification[0]);
    if (reading.model == kSilentlyRefusedModel)
        throw UnknownModel{unit.Client().Address().Text() + ": model code 7 names no model Korrin works with"};
    const UnitModel& model = UnitModelTable[reading.model];
    for (int i = 0; i < InputsReported(reading.model); ++i)
        reading.inputs.push_back(InputLit(identification[0], identification[1], i) != 0);
    if (model.doCount > 0) {
        Bytes state = co_await unit.Ask(CommandSlot::CheckOutputState);
        for (int j = 0; j < model.doCount; ++j)
            reading.outputs.push_back(OutputLit(state[1], j) != 0);
    }
    if (model.panel == UnitPanel::None)
        co_return;
    reading.pulseModeOn = IsOn(co_await unit.AskOnOff(CommandSlot::CheckPulseMode));
    Bytes setting = co_await unit.Ask(CommandSlot::CheckSetting);
    reading.measurementTime = MeasurementTimeOf(setting[1]);
    if (*reading.measurementTime == kStartStopTime)
        reading.continuousRunning = IsOn(co_await unit.AskOnOff(CommandSlot::CheckContinuous));
    Bytes count = co_await unit.Ask(CommandSlot::InquireCount);
    reading.count = DecodeCount({count[1], count[2], count[3], count[4]});
}

} // namespace

asio::awaitable<UnitReading> ReadUnit(UnitClient& client, Clock::time_point deadline, Bytes& asking) {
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
