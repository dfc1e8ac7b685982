// A socket of our platform layer connected to a unit of the tests.
#pragma once

#include "win32/windows_api.h"
#include "tests/support/scripted_unit.h"

// A socket of our platform layer connected to the peer, which has accepted
// it; 0 when that failed.
SOCKET ConnectedSocket(ScriptedUnit& peer);
