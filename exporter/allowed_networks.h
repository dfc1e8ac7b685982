// The networks whose units the exporter may probe. Anything else is refused
// before a byte is sent, so that the exporter cannot be used to reach hosts
// its operator never named.
#pragma once

#include "net/asio.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Networks = std::vector<asio::ip::network_v4>;

// Without --allow: this host's own units only.
Networks LoopbackOnly();

// "10.1.0.0/16", or one address as "10.1.2.3". A network written with host
// bits set ("10.1.2.3/16") is refused rather than guessed at.
std::optional<asio::ip::network_v4> ParseNetwork(std::string_view text, std::string& why);

bool Allowed(const Networks& networks, const asio::ip::address_v4& address);
