/*
 * Turns allow-list text into network and port rules and matches units against them. ParseAllowed
 * checks the network, then the port, then the host bits; the first failure returns nothing and
 * puts its reason in why.
 */
#include "exporter/allowed_networks.h"

std::string AllowedUnits::Text() const {
    // A rule for every port prints without a suffix, yet ParseAllowed reads such text as the
    // default port.
    return network.to_string() + (port ? ":" + std::to_string(*port) : std::string());
}

AllowList LoopbackOnly() { return {{asio::ip::make_network_v4("127.0.0.0/8"), std::nullopt}}; }

std::optional<AllowedUnits> ParseAllowed(std::string_view text, std::string& why) {
    // Without a colon this is npos, so substr(0, colon) takes the whole text.
    const std::size_t colon = text.find(':');
    std::optional<asio::ip::network_v4> network = ParseNetwork(text.substr(0, colon));
    if (!network) {
        why = std::string(text) + ": not an IPv4 network (such as 127.0.0.0/8) or address (such as 127.0.0.5), "
                                  "with a port after a colon or none for " + std::to_string(kDefaultUnitPort);
        return std::nullopt;
    }
    AllowedUnits units{*network, kDefaultUnitPort};
    if (colon != std::string_view::npos) {
        units.port = ParsePort(text.substr(colon + 1));
        if (!units.port || *units.port == 0) {
            why = PortFault(text);
            return std::nullopt;
        }
    }
    if (HasHostBits(units.network)) {
        why = std::string(text) + ": the address has bits outside the network's prefix; did you mean " +
              units.network.canonical().to_string() +
              std::string(colon == std::string_view::npos ? "" : text.substr(colon)) + "?";
        return std::nullopt;
    }
    return units;
}

// One matching rule suffices, whatever the order; an empty list refuses every unit.
bool Allowed(const AllowList& allowed, const UnitAddress& unit) {
    const asio::ip::address_v4 address = asio::ip::make_address_v4(unit.address);
    for (const AllowedUnits& units : allowed)
        if (InNetwork(units.network, address) && (!units.port || *units.port == unit.port))
            return true;
    return false;
}
