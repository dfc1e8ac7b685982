// The units the exporter may probe: networks, each on one port, or on every
// port for the default. Anything else is refused before a byte is sent, so
// that the exporter cannot be used to reach hosts or services its operator
// never named.
#pragma once

#include "net/asio.h"
#include "net/networks.h"
#include "unit_client/unit_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One --allow: the units of a network on one port.
struct AllowedUnits {
    asio::ip::network_v4 network;
    std::optional<std::uint16_t> port; // none: every port (the default's alone)
    std::string Text() const;
};

using AllowList = std::vector<AllowedUnits>;

// Without --allow: this host's own units, on any port. Only this host can
// have the exporter probe them, unless --listen answers others, which needs
// --allow; and simulated units and tests sit on ports of their own.
AllowList LoopbackOnly();

// "NETWORK[:PORT]": "127.0.0.0/8:10003", or one address as "127.0.0.5",
// the port kDefaultUnitPort when left out. A network written with host bits
// set ("127.0.0.1/8") is refused rather than guessed at, and so is port 0.
std::optional<AllowedUnits> ParseAllowed(std::string_view text, std::string& why);

bool Allowed(const AllowList& allowed, const UnitAddress& unit);
