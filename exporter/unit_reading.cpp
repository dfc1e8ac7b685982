#include "exporter/unit_reading.h"

#include "protocol/command_table.h"
#include "protocol/unit_models.h"

namespace {

bool IsOn(const Bytes& reply) { return OutcomeOf(reply[0], reply[1]) == Outcome::On; }

// A status byte that is neither on nor off is a reply the client's checks
// cannot know of; it is not turned into either.
void NeedOnOrOff(const UnitClient& client, const Bytes& request, const Bytes& reply) {
    if (OutcomeOf(reply[0], reply[1]) == Outcome::Unknown)
        throw UnitFailure(UnitFailure::Reply, client.Address(),
                          "reply " + HexBytes(reply) + " to request " + HexBytes(request) + ": neither on nor off");
}

asio::awaitable<Bytes> AskOnOff(UnitClient& client, CommandSlot slot, Clock::time_point deadline) {
    Bytes request = RequestBytes(slot);
    Bytes reply = co_await client.Ask(request, deadline);
    NeedOnOrOff(client, request, reply);
    co_return reply;
}

asio::awaitable<void> Read(UnitClient& client, Clock::time_point deadline, UnitReading& reading) {
    co_await client.Connect(deadline);
    Bytes identification = co_await client.Ask(RequestBytes(CommandSlot::CheckIdentification), deadline);
    reading.model = ModelOf(identification[0]);
    reading.unitId = UnitIdOf(identification[0]);
    if (reading.model == kSilentlyRefusedModel)
        throw UnknownModel{client.Address().Text() + ": model code 7 names no model Korrin works with"};
    const UnitModel& model = UnitModelTable[reading.model];
    for (int i = 0; i < InputsReported(reading.model); ++i)
        reading.inputs.push_back(InputLit(identification[0], identification[1], i) != 0);
    if (model.doCount > 0) {
        Bytes state = co_await client.Ask(RequestBytes(CommandSlot::CheckOutputState), deadline);
        for (int j = 0; j < model.doCount; ++j)
            reading.outputs.push_back(OutputLit(state[1], j) != 0);
    }
    if (model.panel == UnitPanel::None)
        co_return;
    reading.pulseModeOn = IsOn(co_await AskOnOff(client, CommandSlot::CheckPulseMode, deadline));
    Bytes setting = co_await client.Ask(RequestBytes(CommandSlot::CheckSetting), deadline);
    reading.measurementTime = MeasurementTimeOf(setting[1]);
    if (*reading.measurementTime == kStartStopTime)
        reading.continuousRunning = IsOn(co_await AskOnOff(client, CommandSlot::CheckContinuous, deadline));
    Bytes count = co_await client.Ask(RequestBytes(CommandSlot::InquireCount), deadline);
    reading.count = DecodeCount({count[1], count[2], count[3], count[4]});
}

} // namespace

asio::awaitable<UnitReading> ReadUnit(UnitClient& client, Clock::time_point deadline) {
    UnitReading reading;
    try {
        co_await Read(client, deadline, reading);
    } catch (...) {
        client.Close();
        throw;
    }
    client.Close();
    co_return reading;
}
