// The fault points, chosen by the environment.
#include "bridge/fault_points.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A point the environment names, and how often it has been passed.
struct Wanted {
    explicit Wanted(const char* variable) {
        const char* text = std::getenv(variable);
        const std::string wanted = text ? text : "";
        const std::size_t colon = wanted.find(':');
        point = wanted.substr(0, colon);
        at = colon == std::string::npos ? 1 : std::strtol(wanted.c_str() + colon + 1, nullptr, 10);
    }
    // Whether this is the time it was wanted.
    bool Now(const char* name) { return !point.empty() && point == name && ++passed == at; }

    std::string point;
    long at = 1;
    long passed = 0;
};

} // namespace

void FaultPoint(const char* name) {
    static Wanted crash("KORRIN_BRIDGE_CRASH_AT"), pause("KORRIN_BRIDGE_PAUSE_AT");
    if (crash.Now(name)) {
        std::fprintf(stderr, "korrin-bridge: ended at %s, as KORRIN_BRIDGE_CRASH_AT asks\n", name);
        std::fflush(stderr);
        std::raise(SIGKILL);
    }
    if (pause.Now(name)) {
        std::fprintf(stderr, "korrin-bridge: paused at %s, as KORRIN_BRIDGE_PAUSE_AT asks\n", name);
        std::fflush(stderr);
        std::raise(SIGSTOP);
    }
}
