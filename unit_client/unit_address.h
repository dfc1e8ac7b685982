// A unit's address as an operator writes it: a dotted IPv4 address and an
// optional port, 10003 when left out.
#pragma once

#include "net/endpoint.h"

#include <optional>
#include <string>
#include <string_view>

constexpr std::uint16_t kDefaultUnitPort = 10003;

using UnitAddress = Endpoint;

// Host names and IPv6 are refused: a unit is only ever reached by its IPv4
// address; 0.0.0.0 names no unit, and port 0 none of its ports.
std::optional<UnitAddress> ParseUnitAddress(std::string_view text, std::string& why);
