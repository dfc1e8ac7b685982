/*
 * Reads IPv4 networks from text and tests addresses against them by comparing prefix bits, keeping
 * no state between calls.
 */
#include "net/networks.h"

#include <algorithm>
#include <string>

std::optional<asio::ip::network_v4> ParseNetwork(std::string_view text) {
    std::string written(text);
    if (written.find('/') == std::string::npos)
        written += "/32";
    boost::system::error_code error;
    const asio::ip::network_v4 network = asio::ip::make_network_v4(written, error);
    // Only the strict form: Asio takes some that do not read back the same.
    if (error || network.to_string() != written)
        return std::nullopt;
    return network;
}

bool InNetwork(const asio::ip::network_v4& network, const asio::ip::address_v4& address) {
    return (address.to_uint() & network.netmask().to_uint()) == network.network().to_uint();
}

bool InAnyNetwork(const std::vector<asio::ip::network_v4>& networks, const asio::ip::address_v4& address) {
    // An empty list matches no address.
    return std::any_of(networks.begin(), networks.end(),
                       [&](const asio::ip::network_v4& network) { return InNetwork(network, address); });
}
