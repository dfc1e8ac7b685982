// korrin-bridge's /metrics: every unit's exact total and meter reading as
// the ledger holds them on disk, its gaps, and how its readings go.
#pragma once

#include "bridge/bridge.h"

#include <string>

std::string BridgeExposition(const Bridge& bridge);
