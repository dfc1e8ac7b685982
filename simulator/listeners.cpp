#include "simulator/listeners.h"

#include "net/accepting.h"

#include <random>

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// Other programs take ports of their own while the simulator looks for a
// free run of them; after this many clashes it gives up.
constexpr int kAttempts = 20;
constexpr unsigned kLowestPort = 1024;
constexpr unsigned kFirstOutgoingPort = 32768;

std::string CannotListen(const boost::asio::ip::address_v4& address, unsigned port, const std::string& reason) {
    return "cannot listen on " + address.to_string() + ":" + std::to_string(port) + ": " + reason;
}

} // namespace

std::vector<tcp::acceptor> OpenListeners(boost::asio::io_context& context, const boost::asio::ip::address_v4& address,
                                         unsigned port, unsigned count, std::string& problem) {
    std::vector<tcp::acceptor> listeners;
    error_code error;
    if (port != 0 || count == 1) {
        for (unsigned i = 0; i < count; ++i) {
            listeners.emplace_back(context);
            if (!Listen(listeners.back(), {address, static_cast<unsigned short>(port + i)}, error)) {
                problem = CannotListen(address, port + i, error.message());
                return {};
            }
        }
        return listeners;
    }
    // The run is sought below the ports the system hands out for outgoing
    // connections (from 32768 on Linux, 49152 on Windows): there, a client
    // could take a port in the middle of the run at any moment.
    std::minstd_rand random(std::random_device{}());
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        unsigned first = kLowestPort + static_cast<unsigned>(random()) % (kFirstOutgoingPort - kLowestPort - count);
        listeners.clear();
        bool clash = false;
        for (unsigned i = 0; i < count && !clash; ++i) {
            listeners.emplace_back(context);
            clash = !Listen(listeners.back(), {address, static_cast<unsigned short>(first + i)}, error);
        }
        if (!clash)
            return listeners;
    }
    problem = CannotListen(address, 0, "found no " + std::to_string(count) + " consecutive free ports in " +
                                           std::to_string(kAttempts) + " attempts");
    return {};
}
