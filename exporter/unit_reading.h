// Everything a unit's model can report, read in one conversation.
#pragma once

#include "protocol/reply_decoding.h"
#include "unit_client/unit_client.h"

#include <optional>
#include <vector>

struct UnitReading {
    int model = 0;
    int unitId = 0;
    std::vector<bool> inputs;  // DI1 first
    std::vector<bool> outputs; // DO1 first; empty for models without outputs
    // Models with pulse mode only:
    std::optional<bool> pulseModeOn;
    std::optional<int> measurementTime;      // the setting's code: 0 start-stop, 1 0.1 s, 2 1 s, 3 10 s
    std::optional<bool> continuousRunning;   // in start-stop only
    std::optional<CountReading> count;
};

// The unit's model answered with a code that names no model Korrin works
// with; the message names unit and code.
struct UnknownModel {
    std::string message;
};

// Connects, identifies the unit and asks what its model has, each round
// trip by the deadline; the connection is closed at the end, whatever
// happens. asking holds the requests of the round trip under way meanwhile,
// none while connecting, so that one who stops waiting can say what the
// unit had not answered.
asio::awaitable<UnitReading> ReadUnit(UnitClient& client, Clock::time_point deadline, std::vector<Bytes>& asking);
