// libFuzzer target: any bytes a client may send the exporter, read as it
// reads a request and, once one is whole, answered as it answers it. No
// network may be probed, so every target that passes the checks ends at the
// allowed networks and no unit is ever contacted.
#include "exporter/http_server.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static asio::io_context io(1);
    static Exporter exporter(io, [] {
        ExporterOptions none;
        none.allowed.clear();
        return none;
    }());
    HttpRequestParser parser;
    LimitRequest(parser);
    boost::system::error_code error;
    std::size_t used = 0;
    while (!parser.is_done() && !error) {
        std::size_t taken = parser.put(asio::buffer(data + used, size - used), error);
        used += taken;
        if (taken == 0)
            break; // what is left is not a whole part of a request
    }
    if (!parser.is_done())
        return 0;
    asio::co_spawn(io, Route(exporter, parser.get()), [](std::exception_ptr failure, Answer answer) {
        // No unit may be reached, so none can fail either: a probe ends as a
        // bad or forbidden target.
        bool expected = answer.status == 200 || answer.status == 400 || answer.status == 403 ||
                        answer.status == 404 || answer.status == 405;
        bool unitFailed = answer.failure && *answer.failure != ProbeFailure::BadTarget &&
                          *answer.failure != ProbeFailure::Forbidden;
        if (failure || !expected || unitFailed || (answer.status == 200 && answer.failure))
            std::abort();
    });
    io.restart();
    io.run();
    return 0;
}
