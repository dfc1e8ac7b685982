// A unit's address as an operator writes it: a dotted IPv4 address and an
// optional port, 10003 when left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::uint16_t kDefaultUnitPort = 10003;

struct UnitAddress {
    std::string address; // dotted, as given
    std::uint16_t port = kDefaultUnitPort;
    std::string Text() const { return address + ":" + std::to_string(port); }
};

// The address, or nothing with why set to a sentence saying what is wrong.
// Host names and IPv6 are refused: a unit is only ever reached by its IPv4
// address, and 0.0.0.0 names no unit.
std::optional<UnitAddress> ParseUnitAddress(std::string_view text, std::string& why);
