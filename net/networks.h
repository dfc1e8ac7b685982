// IPv4 networks as an allow list names them, "127.0.0.0/8" or one address as
// "127.0.0.5": the units korrin-exporter may probe, the clients
// korrin-bridge's Modbus server answers.
#pragma once

#include "net/asio.h"

#include <optional>
#include <string_view>
#include <vector>

// The network as written, host bits and all; nothing when the text is not
// one. One address stands for its /32.
std::optional<asio::ip::network_v4> ParseNetwork(std::string_view text);

// Whether the network was written with bits outside its prefix set, as
// "127.0.0.1/8": refused rather than guessed at; its canonical() is what was
// likely meant.
inline bool HasHostBits(const asio::ip::network_v4& network) { return network != network.canonical(); }

bool InNetwork(const asio::ip::network_v4& network, const asio::ip::address_v4& address);
bool InAnyNetwork(const std::vector<asio::ip::network_v4>& networks, const asio::ip::address_v4& address);
