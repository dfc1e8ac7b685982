#include "unit_client/unit_address.h"

std::optional<UnitAddress> ParseUnitAddress(std::string_view text, std::string& why) {
    std::optional<UnitAddress> unit = ParseEndpoint(text, kDefaultUnitPort, why);
    if (unit && unit->address == "0.0.0.0") {
        why = std::string(text) + ": 0.0.0.0 names no unit";
        return std::nullopt;
    }
    if (unit && unit->port == 0) {
        why = PortFault(text);
        return std::nullopt;
    }
    return unit;
}
