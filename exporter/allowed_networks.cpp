#include "exporter/allowed_networks.h"

std::string AllowedUnits::Text() const {
    return network.to_string() + (port ? ":" + std::to_string(*port) : std::string());
}

AllowList LoopbackOnly() { return {{asio::ip::make_network_v4("127.0.0.0/8"), std::nullopt}}; }

std::optional<AllowedUnits> ParseAllowed(std::string_view text, std::string& why) {
    const std::size_t colon = text.find(':');
    std::string written(text.substr(0, colon));
    if (written.find('/') == std::string::npos)
        written += "/32";
    boost::system::error_code error;
    AllowedUnits units{asio::ip::make_network_v4(written, error), kDefaultUnitPort};
    if (error || units.network.to_string() != written) {
        why = std::string(text) + ": not an IPv4 network (such as 127.0.0.0/8) or address (such as 127.0.0.5), "
                                  "with a port after a colon or none for " + std::to_string(kDefaultUnitPort);
        return std::nullopt;
    }
    if (colon != std::string_view::npos) {
        units.port = ParsePort(text.substr(colon + 1));
        if (!units.port || *units.port == 0) {
            why = PortFault(text);
            return std::nullopt;
        }
    }
    if (units.network != units.network.canonical()) {
        why = std::string(text) + ": the address has bits outside the network's prefix; did you mean " +
              units.network.canonical().to_string() +
              std::string(colon == std::string_view::npos ? "" : text.substr(colon)) + "?";
        return std::nullopt;
    }
    return units;
}

bool Allowed(const AllowList& allowed, const UnitAddress& unit) {
    const std::uint32_t address = asio::ip::make_address_v4(unit.address).to_uint();
    for (const AllowedUnits& units : allowed)
        if ((address & units.network.netmask().to_uint()) == units.network.network().to_uint() &&
            (!units.port || *units.port == unit.port))
            return true;
    return false;
}
