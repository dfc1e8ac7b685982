// One HTTP request to a server of ours on loopback, over Boost.Beast, for
// the tests: its status and body as they came.
#pragma once

#include <string>

struct HttpAnswer {
    unsigned status = 0; // 0: no answer within a minute
    std::string body;
};

HttpAnswer HttpExchange(unsigned short port, const std::string& method, const std::string& target);
