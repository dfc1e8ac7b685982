// What the tools take from outside, parsed in-process: a unit's address, an
// endpoint to listen on, a network to allow and an HTTP request's target.
#include "exporter/allowed_networks.h"
#include "net/request_target.h"
#include "net/endpoint.h"
#include "unit_client/unit_address.h"

#include <gtest/gtest.h>

// A missing port becomes 10003, but a colon with nothing after it is refused rather than given
// that default. The address needs four decimal parts without leading zeros, and the port takes
// digits only, from 1 to 65535.
TEST(ParsersTest, UnitAddresses) {
    const struct {
        const char* text;
        const char* unit; // as the tools name it, or the start of why not
    } rows[] = {
        {"127.0.0.1", "127.0.0.1:10003"},
        {"127.0.0.9:21005", "127.0.0.9:21005"},
        {"127.0.0.1:65535", "127.0.0.1:65535"},
        {"127.1", "127.1: not a dotted IPv4 address"},
        {"localhost", "localhost: not a dotted IPv4 address"},
        {"[::1]:10003", "[::1]:10003: not a dotted IPv4 address"},
        {"127.0.0.01", "127.0.0.01: not a dotted IPv4 address"},
        {"", ": not a dotted IPv4 address"},
        {"0.0.0.0", "0.0.0.0: 0.0.0.0 names no unit"},
        {"127.0.0.1:0", "127.0.0.1:0: the port is"},
        {"127.0.0.1:65536", "127.0.0.1:65536: the port is"},
        {"127.0.0.1:", "127.0.0.1:: the port is"},
        {"127.0.0.1:+5", "127.0.0.1:+5: the port is"},
        {"127.0.0.1:5x", "127.0.0.1:5x: the port is"},
    };
    for (const auto& row : rows) {
        std::string why;
        std::optional<UnitAddress> unit = ParseUnitAddress(row.text, why);
        EXPECT_EQ(unit ? unit->Text() : why.substr(0, std::string(row.unit).size()), row.unit) << row.text;
    }
}

// An endpoint to listen on takes port 0 and 0.0.0.0, and needs its port.
TEST(ParsersTest, ListenEndpoints) {
    const struct {
        const char* text;
        const char* endpoint;
    } rows[] = {
        {"127.0.0.1:0", "127.0.0.1:0"},
        {"0.0.0.0:19003", "0.0.0.0:19003"},
        {"127.0.0.1", "127.0.0.1: give the port too, as in 127.0.0.1:PORT"},
        {"127.1:80", "127.1:80: not a dotted IPv4 address, such as 127.0.0.1"},
    };
    for (const auto& row : rows) {
        std::string why;
        std::optional<Endpoint> endpoint = ParseEndpoint(row.text, std::nullopt, why);
        EXPECT_EQ(endpoint ? endpoint->Text() : why, row.endpoint) << row.text;
    }
}

TEST(ParsersTest, AllowedNetworks) {
    const struct {
        const char* text;
        const char* network; // or the start of why not
    } rows[] = {
        {"10.1.0.0/16", "10.1.0.0/16"},
        {"127.0.0.9", "127.0.0.9/32"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"10.1.2.3/16", "10.1.2.3/16: the address has bits outside the network's prefix; did you mean 10.1.0.0/16?"},
        {"10.1.0.0/33", "10.1.0.0/33: not an IPv4 network"},
        {"10.1/16", "10.1/16: not an IPv4 network"},
        {"host/8", "host/8: not an IPv4 network"},
    };
    for (const auto& row : rows) {
        std::string why;
        std::optional<asio::ip::network_v4> network = ParseNetwork(row.text, why);
        EXPECT_EQ(network ? network->to_string() : why.substr(0, std::string(row.network).size()), row.network)
            << row.text;
    }
    Networks networks{LoopbackOnly()[0], asio::ip::make_network_v4("10.1.0.0/16")};
    EXPECT_TRUE(Allowed(networks, asio::ip::make_address_v4("127.200.0.1")));
    EXPECT_TRUE(Allowed(networks, asio::ip::make_address_v4("10.1.255.255")));
    EXPECT_FALSE(Allowed(networks, asio::ip::make_address_v4("10.2.0.1")));
}

// Refusal has two levels. A target that doesn't start with a slash gives no result at all, while a
// fault in the query, such as a repeated target=, an escape cut short or an encoded line feed,
// keeps the path and is reported in queryFault. Decoding turns %3A into a colon and a plus into a
// space.
TEST(ParsersTest, RequestTargets) {
    const struct {
        const char* target;
        const char* path;   // nullptr: refused
        const char* unit;   // the decoded target=, if any
        bool queryRefused;
    } rows[] = {
        {"/probe?target=127.0.0.1%3A10003", "/probe", "127.0.0.1:10003", false},
        {"/probe?target=127.0.0.1:10003", "/probe", "127.0.0.1:10003", false},
        {"/probe?target=a+b", "/probe", "a b", false},
        {"/metrics", "/metrics", nullptr, false},
        {"/probe?target=1&target=2", "/probe", nullptr, true},
        {"/probe?target=127.0.0.1%3", "/probe", nullptr, true},
        {"/probe?target=%0A", "/probe", nullptr, true},
        {"/probe?target", "/probe", "", false},
        {"http://127.0.0.1/probe", nullptr, nullptr, false},
        {"*", nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
    };
    for (const auto& row : rows) {
        std::string why;
        std::optional<RequestTarget> target = ParseRequestTarget(row.target, why);
        // ASSERT, because going on with the wrong outcome would read a target that isn't there;
        // the rows meant to be refused leave at the continue.
        ASSERT_EQ(target.has_value(), row.path != nullptr) << row.target << ": " << why;
        if (!target)
            continue;
        EXPECT_EQ(target->path, row.path) << row.target;
        EXPECT_EQ(!target->queryFault.empty(), row.queryRefused) << row.target;
        auto unit = target->query.find("target");
        // Rows with nullptr here leave the query's content unchecked, so a refused query may hold
        // anything.
        if (row.unit) {
            EXPECT_TRUE(unit != target->query.end() && unit->second == row.unit) << row.target;
        }
    }
}
