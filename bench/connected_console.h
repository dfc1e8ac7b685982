// The console connected to a scripted unit and identified, and the count replies the benchmarks send it.
#pragma once

#include "bench/console_driver.h"
#include "tests/support/scripted_unit.h"

#include <QString>

// F5 and four digit bytes, most significant first.
Bytes CountReply(unsigned count);
// What field 1019 shows for that reply.
QString CountText(unsigned count);

// Connects the console to the unit, answers the identification request with
// the reply given, reports pulse mode on, and takes in the requests that
// follow. Returns the unit's end of the connection, with nothing left to read
// on it; the unit closes it when it goes.
LoopbackSocket ConnectAndIdentify(ConsoleDriver& console, ScriptedUnit& unit, const Bytes& identification);
