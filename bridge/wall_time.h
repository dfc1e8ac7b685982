// The wall time as the ledger, the Modbus map and the fleet's database keep
// their times: seconds since 1970.
#pragma once

#include <chrono>

inline double WallNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
