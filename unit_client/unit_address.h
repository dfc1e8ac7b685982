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

// "ADDRESS[:PORT]" with the address in the strict dotted form and the port a
// whole number up to 65535, defaultPort when left out (none: the port must
// be given). Nothing, with why set to a sentence saying what is wrong,
// otherwise.
std::optional<UnitAddress> ParseAddressAndPort(std::string_view text, std::optional<std::uint16_t> defaultPort,
                                               std::string& why);

// As above, with the unit's default port. Host names and IPv6 are refused: a
// unit is only ever reached by its IPv4 address; 0.0.0.0 names no unit, and
// port 0 none of its ports.
std::optional<UnitAddress> ParseUnitAddress(std::string_view text, std::string& why);
