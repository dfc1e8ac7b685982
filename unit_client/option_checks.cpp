/*
 * Builds a CLI11 validator for bounded seconds, with one range text serving both its error and its
 * description.
 */
#include "unit_client/option_checks.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// 31622400, not 3.16224e+07: whole numbers of seconds as a person writes them.
std::string Number(double value) {
    char text[32];
    // Below 1e15 a whole number takes at most 16 characters with its sign, which fits the buffer.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

CLI::Validator Seconds(double low, double high) {
    const std::string range = Number(low) + " to " + Number(high);
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            double value = 0;
            // NaN compares false with both bounds, so only the isfinite test catches it.
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) || value < low || value > high)
                return "takes a number of seconds from " + range;
            // An empty string tells CLI11 that the value is accepted.
            return {};
        },
        "SECONDS, " + range);
}
