// The target of an HTTP request ("/probe?target=127.0.0.1%3A10003") taken
// apart strictly: anything unusual is refused rather than guessed at.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct RequestTarget {
    std::string path;                          // as sent, not decoded
    std::map<std::string, std::string> query;  // decoded: %XX, and + for a blank
    std::string queryFault;                    // why the query was refused; empty when it was not
};

// Nothing, with why set, for a target that is not an absolute path. A query
// that is not NAME=VALUE pairs, each name once, is refused in queryFault, so
// that a probe can still be counted as one that named no unit.
std::optional<RequestTarget> ParseRequestTarget(std::string_view target, std::string& why);
