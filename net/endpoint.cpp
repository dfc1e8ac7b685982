#include "net/endpoint.h"

#include <charconv>

bool IsDottedIPv4(std::string_view text) {
    boost::system::error_code error;
    asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(text), error);
    // The system's parser takes some shorter forms: only what reads back the same.
    return !error && address.to_string() == text;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned number = 0;
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || failed != std::errc() || end != text.data() + text.size() || number > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

std::string PortFault(std::string_view text) { return std::string(text) + ": the port is a whole number from 1 to 65535"; }

std::optional<Endpoint> ParseEndpoint(std::string_view text, std::optional<std::uint16_t> defaultPort,
                                      std::string& why) {
    Endpoint endpoint;
    std::size_t colon = text.rfind(':');
    std::string_view host = text.substr(0, colon);
    if (!IsDottedIPv4(host)) {
        why = std::string(text) + ": not a dotted IPv4 address, such as 127.0.0.1";
        return std::nullopt;
    }
    if (colon == std::string_view::npos) {
        if (!defaultPort) {
            why = std::string(text) + ": give the port too, as in " + std::string(text) + ":PORT";
            return std::nullopt;
        }
        endpoint.port = *defaultPort;
    } else {
        std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
        if (!port) {
            why = PortFault(text);
            return std::nullopt;
        }
        endpoint.port = *port;
    }
    endpoint.address = std::string(host);
    return endpoint;
}
