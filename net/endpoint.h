// A plain IPv4 endpoint as a command line names it, "ADDRESS:PORT": what
// servers listen on and clients connect to.
#pragma once

#include "net/asio.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Endpoint {
    std::string address; // dotted, as given
    std::uint16_t port = 0;
    std::string Text() const { return address + ":" + std::to_string(port); }
    asio::ip::tcp::endpoint Tcp() const { return {asio::ip::make_address_v4(address), port}; }
};

// Only the strict dotted form: no host name, and none of the short forms such
// as 10.1 that some systems read as 10.0.0.1.
bool IsDottedIPv4(std::string_view text);

// A port as written after the colon: a whole decimal number up to 65535,
// nothing before or after it. 0 is taken; whether it means anything is the
// caller's to say.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// Why the port of text, an address or network and port, is refused.
std::string PortFault(std::string_view text);

// "ADDRESS[:PORT]" with the port a whole number up to 65535, defaultPort when
// left out (none: the port must be given). Nothing, with why set to a
// sentence saying what is wrong, otherwise.
std::optional<Endpoint> ParseEndpoint(std::string_view text, std::optional<std::uint16_t> defaultPort,
                                      std::string& why);
