// korrin-exporter: Prometheus names a unit in each scrape, the exporter asks
// it at that moment and answers with its state. One thread serves every
// connection and every unit.
#include "exporter/options.h"
#include "exporter/routes.h"
#include "net/accepting.h"
#include "net/descriptor_limit.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// Each open client may have a unit's connection under way: the descriptors
// are shared out between the two, with some left for the process itself.
constexpr int kMostClients = 512;
constexpr int kDescriptorsOfItsOwn = 32;

int MostClients() {
    std::optional<long long> descriptors = RaiseDescriptorLimit();
    if (descriptors && *descriptors < 2 * kMostClients + kDescriptorsOfItsOwn)
        return std::max(1, static_cast<int>((*descriptors - kDescriptorsOfItsOwn) / 2));
    return kMostClients;
}

std::string AllowListText(const AllowList& allowed) {
    std::string text;
    for (const AllowedUnits& units : allowed)
        text += (text.empty() ? "" : ", ") + units.Text();
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int status = 0;
    std::optional<ExporterOptions> options = ParseExporterOptions(argc, argv, status);
    if (!options)
        return status;
    asio::io_context io(1);
    Exporter exporter(io, *options);
    asio::ip::tcp::acceptor listener(io);
    boost::system::error_code error;
    const Endpoint& listen = options->listen;
    if (!Listen(listener, listen.Tcp(), error)) {
        std::fprintf(stderr, "korrin-exporter: cannot listen on %s: %s\n", listen.Text().c_str(),
                     error.message().c_str());
        return 1;
    }
    const int mostClients = MostClients();
    const asio::ip::tcp::endpoint local = listener.local_endpoint(error);
    std::printf("korrin-exporter: listening on %s:%u; units in %s may be probed\n",
                local.address().to_string().c_str(), static_cast<unsigned>(local.port()),
                AllowListText(options->allowed).c_str());
    std::fflush(stdout);

    asio::signal_set stops(io, SIGINT, SIGTERM);
    stops.async_wait([&](const boost::system::error_code& failure, int) {
        if (!failure)
            io.stop();
    });
    exporter.http.route = [&exporter](const HttpRequest& request, LeaveWatch& watch) {
        return Route(exporter, request, watch);
    };
    asio::co_spawn(io, ServeHttp(exporter.http, listener, mostClients), asio::detached);
    io.run();
    std::printf("korrin-exporter: stopped\n");
    return 0;
}
