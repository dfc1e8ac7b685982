// What the tools take from outside, parsed in-process: a unit's address, an
// endpoint to listen on, the units to allow and an HTTP request's target.
#include "exporter/allowed_networks.h"
#include "net/request_target.h"
#include "net/endpoint.h"
#include "unit_client/unit_address.h"

#include <gtest/gtest.h>

// Both outcomes share one expected column: an accepted address is compared as the tools print it,
// a refused one by how its message starts. The rows pin the port's edges, 65535 taken but 0 and
// 65536 refused, and 10003 filled in only when there is no colon: a colon with nothing after it is
// an error.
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
        // Fresh for each row, so a message left by an earlier row cannot make this one pass.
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
        // Messages are compared whole here, so a change of wording fails these rows.
        EXPECT_EQ(endpoint ? endpoint->Text() : why, row.endpoint) << row.text;
    }
}

TEST(ParsersTest, AllowedUnits) {
    const struct {
        const char* text;
        const char* allowed; // as the exporter names it, or the start of why not
    } rows[] = {
        {"127.0.0.0/8:10003", "127.0.0.0/8:10003"},
        {"127.0.0.5", "127.0.0.5/32:10003"},
        {"127.0.0.5:21000", "127.0.0.5/32:21000"},
        {"127.0.0.0/24", "127.0.0.0/24:10003"},
        {"127.0.0.5:65535", "127.0.0.5/32:65535"},
        {"0.0.0.0/0", "0.0.0.0/0:10003"},
        {"127.0.0.5:0", "127.0.0.5:0: the port is a whole number from 1 to 65535"},
        {"127.0.0.5:65536", "127.0.0.5:65536: the port is"},
        {"127.0.0.5:", "127.0.0.5:: the port is"},
        {"127.0.0.5:+5", "127.0.0.5:+5: the port is"},
        {"127.0.0.5:10003x", "127.0.0.5:10003x: the port is"},
        {"127.0.0.0/8:10003:10004", "127.0.0.0/8:10003:10004: the port is"},
        {":10003", ":10003: not an IPv4 network"},
        {"/8", "/8: not an IPv4 network"},
        {"", ": not an IPv4 network"},
        {"127.0.0.0/33", "127.0.0.0/33: not an IPv4 network"},
        {"127.0.0.0/8 ", "127.0.0.0/8 : not an IPv4 network"},
        {"127.0.0.0/8x:10003", "127.0.0.0/8x:10003: not an IPv4 network"},
        {"127.1/16", "127.1/16: not an IPv4 network"},
        {"host/8", "host/8: not an IPv4 network"},
        {"127.0.0.1/8", "127.0.0.1/8: the address has bits outside the network's prefix; did you mean 127.0.0.0/8?"},
        {"127.0.0.1/8:21000", "127.0.0.1/8:21000: the address has bits outside the network's prefix; did you mean "
                              "127.0.0.0/8:21000?"},
    };
    for (const auto& row : rows) {
        std::string why;
        std::optional<AllowedUnits> allowed = ParseAllowed(row.text, why);
        EXPECT_EQ(allowed ? allowed->Text() : why.substr(0, std::string(row.allowed).size()), row.allowed)
            << row.text;
    }
}

// An address and port is allowed when one entry has both; the default has
// every port of 127.0.0.0/8.
TEST(ParsersTest, AllowLists) {
    // Filled by the parsers but not looked at: the results are dereferenced unchecked, so each
    // text in this test must be one that parses.
    std::string why;
    const AllowList listed{*ParseAllowed("127.0.0.0/24:21000", why), *ParseAllowed("127.0.1.7", why)};
    // The second and fourth rows pair one entry's address with the other's port, which must not
    // add up to a match. The last two lie just outside the /32 and outside the /24.
    const struct {
        const char* unit;
        bool allowed;
    } rows[] = {
        {"127.0.0.200:21000", true},
        {"127.0.0.200:10003", false},
        {"127.0.1.7:10003", true},
        {"127.0.1.7:21000", false},
        {"127.0.1.8:10003", false},
        {"127.0.2.1:21000", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Allowed(listed, *ParseUnitAddress(row.unit, why)), row.allowed) << row.unit;
    const AllowList loopback = LoopbackOnly();
    // The last one is the highest address of the /8 with the highest port.
    for (const char* unit : {"127.0.0.1:10003", "127.200.0.1:1", "127.255.255.255:65535"})
        EXPECT_TRUE(Allowed(loopback, *ParseUnitAddress(unit, why))) << unit;
}

// Refusal has two levels: a target without a usable path gives no result at all, while a bad query
// keeps the path and sets queryFault.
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
        // An assertion, because going on after a mismatch could compare the path with a null
        // pointer.
        ASSERT_EQ(target.has_value(), row.path != nullptr) << row.target << ": " << why;
        if (!target)
            continue;
        EXPECT_EQ(target->path, row.path) << row.target;
        EXPECT_EQ(!target->queryFault.empty(), row.queryRefused) << row.target;
        auto unit = target->query.find("target");
        // A null unit leaves the query's contents unchecked. An empty one still requires the key:
        // "?target" must be found with an empty value, not be missing.
        if (row.unit) {
            EXPECT_TRUE(unit != target->query.end() && unit->second == row.unit) << row.target;
        }
    }
}
