/*
 * Turns written IPv4 networks into canonical values and tests addresses against a list of them.
 */
#include "exporter/allowed_networks.h"

Networks LoopbackOnly() { return {asio::ip::make_network_v4("127.0.0.0/8")}; }

std::optional<asio::ip::network_v4> ParseNetwork(std::string_view text, std::string& why) {
    std::string written(text);
    if (written.find('/') == std::string::npos)
        written += "/32";
    boost::system::error_code error;
    asio::ip::network_v4 network = asio::ip::make_network_v4(written, error);
    // The round trip leaves each network one accepted spelling, even where the parser is more
    // lenient.
    if (error || network.to_string() != written) {
        why = std::string(text) + ": not an IPv4 network (such as 10.1.0.0/16) or address (such as 10.1.2.3)";
        return std::nullopt;
    }
    if (network != network.canonical()) {
        why = std::string(text) + ": the address has bits outside the network's prefix; did you mean " +
              network.canonical().to_string() + "?";
        return std::nullopt;
    }
    return network;
}

bool Allowed(const Networks& networks, const asio::ip::address_v4& address) {
    for (const asio::ip::network_v4& network : networks)
        if ((address.to_uint() & network.netmask().to_uint()) == network.network().to_uint())
            return true;
    return false;
}
