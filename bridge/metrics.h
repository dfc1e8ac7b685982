// korrin-bridge's /metrics: every unit's exact total and meter reading as
// last committed, its gaps, and how its readings go.
#pragma once

#include "bridge/bridge.h"

#include <string>

std::string BridgeExposition(const Bridge& bridge);
