#include "unit_client/option_checks.h"

#include "unit_client/unit_address.h"

#include <cmath>
#include <cstdio>

CLI::Validator Seconds(double low, double high) {
    char description[64];
    std::snprintf(description, sizeof description, "SECONDS in [%g - %g]", low, high);
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < low || value > high) {
                char why[96];
                std::snprintf(why, sizeof why, "takes a number of seconds from %g to %g", low, high);
                return why;
            }
            return {};
        },
        description);
}

const CLI::Validator kUnitAddress(
    [](std::string& text) -> std::string {
        std::string why;
        return ParseUnitAddress(text, why) ? std::string() : why;
    },
    "ADDRESS[:PORT]");
