// libFuzzer target: any bytes a client may send the exporter, read as it
// reads a request and, once one is whole, answered as it answers it. No
// network may be probed, so every target that passes the checks ends at the
// allowed networks and no unit is ever contacted.
#include "exporter/routes.h"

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
    if (!parser.is_done() || !FramedSoundly(parser.get()))
        return 0; // the server answers these without routing them
    LeaveWatch never;
    asio::co_spawn(io, Route(exporter, parser.get(), never),
                   [](std::exception_ptr failure, std::optional<HttpReply> reply) {
                       // No unit may be reached, so none can fail either (502,
                       // 503, 504): a probe ends as a bad or forbidden target.
                       bool expected = reply && (reply->status == 200 || reply->status == 400 ||
                                                 reply->status == 403 || reply->status == 404 ||
                                                 reply->status == 405);
                       if (failure || !expected)
                           std::abort();
                   });
    io.restart();
    io.run();
    return 0;
}
