#include "unit_client/unit_address.h"

#include "unit_client/asio.h"

#include <charconv>

std::optional<UnitAddress> ParseAddressAndPort(std::string_view text, std::optional<std::uint16_t> defaultPort,
                                               std::string& why) {
    UnitAddress unit;
    std::size_t colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    boost::system::error_code error;
    asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(host), error);
    // Only the strict dotted form: the system's parser takes some shorter ones.
    if (error || address.to_string() != host) {
        why = std::string(text) + ": not a dotted IPv4 address, such as 127.0.0.1";
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        if (!defaultPort) {
            why = std::string(text) + ": give the port too, as in " + std::string(text) + ":PORT";
            return std::nullopt;
        }
        unit.port = *defaultPort;
    } else {
        std::string_view port = text.substr(colon + 1);
        unsigned number = 0;
        auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (port.empty() || failed != std::errc() || end != port.data() + port.size() || number > 65535) {
            why = std::string(text) + ": the port is a whole number from 1 to 65535";
            return std::nullopt;
        }
        unit.port = static_cast<std::uint16_t>(number);
    }
    unit.address = std::string(host);
    return unit;
}

std::optional<UnitAddress> ParseUnitAddress(std::string_view text, std::string& why) {
    std::optional<UnitAddress> unit = ParseAddressAndPort(text, kDefaultUnitPort, why);
    if (unit && unit->address == "0.0.0.0") {
        why = std::string(text) + ": 0.0.0.0 names no unit";
        return std::nullopt;
    }
    if (unit && unit->port == 0) {
        why = std::string(text) + ": the port is a whole number from 1 to 65535";
        return std::nullopt;
    }
    return unit;
}
