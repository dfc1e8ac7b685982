// What korrin-sim prints as it runs. Tests and scripts read it through a
// pipe, so every line goes out as soon as it is whole.
#pragma once

#include "protocol/framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

inline void PrintLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Received bytes are traced as <XX>, sent bytes as [XX].
inline void TraceBytes(char open, char close, const std::uint8_t* bytes, std::size_t count) {
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        line += open + HexBytes(&bytes[i], 1) + close;
    }
    PrintLine(line);
}
