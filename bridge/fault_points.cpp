#include "bridge/fault_points.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

void FaultPoint(const char* name) {
    static const std::string wanted = [] {
        const char* text = std::getenv("KORRIN_BRIDGE_CRASH_AT");
        return std::string(text ? text : "");
    }();
    if (wanted.empty())
        return;
    static const std::string point = wanted.substr(0, wanted.find(':'));
    static const long at = wanted.find(':') == std::string::npos ? 1 : std::strtol(wanted.c_str() + wanted.find(':') + 1, nullptr, 10);
    static long passed = 0;
    if (point != name || ++passed != at)
        return;
    std::fprintf(stderr, "korrin-bridge: ended at %s, as KORRIN_BRIDGE_CRASH_AT asks\n", name);
    std::fflush(stderr);
    std::raise(SIGKILL);
}
