#include "net/accepting.h"

#include <chrono>
#include <cstdio>

namespace {

// How long accepting rests when the process has no descriptor left: long
// enough not to busy the machine, short enough that a waiting connection
// barely notices once one is closed.
constexpr auto kDescriptorWait = std::chrono::milliseconds(100);

} // namespace

bool Listen(asio::ip::tcp::acceptor& listener, const asio::ip::tcp::endpoint& endpoint,
            boost::system::error_code& error) {
    listener.open(endpoint.protocol(), error);
#ifndef _WIN32
    // On Windows the same option would let a second program take the port.
    if (!error)
        listener.set_option(asio::ip::tcp::acceptor::reuse_address(true), error);
#endif
    if (!error)
        listener.bind(endpoint, error);
    if (!error)
        listener.listen(asio::ip::tcp::acceptor::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        listener.close(ignored);
    }
    return !error;
}

asio::awaitable<bool> AcceptNext(asio::ip::tcp::acceptor& listener, asio::ip::tcp::socket& client,
                                 asio::ip::tcp::endpoint& peer, const char* program) {
    asio::steady_timer wait(listener.get_executor());
    bool outOfDescriptors = false;
    for (;;) {
        boost::system::error_code error;
        co_await listener.async_accept(client, peer, asio::redirect_error(asio::use_awaitable, error));
        if (error == asio::error::operation_aborted || !listener.is_open())
            co_return false;
        if (!error)
            co_return true;
        if (error == asio::error::connection_aborted)
            continue; // the client gave up before it was accepted; the next one waits
        // Only a connection closing ends a lack of descriptors, so trying
        // again at once would spin; any other failure rests as well.
        if (OutOfDescriptors(error) && !outOfDescriptors)
            std::fprintf(stderr, "%s: out of file descriptors: a connection waits until one is closed\n", program);
        outOfDescriptors = OutOfDescriptors(error);
        wait.expires_after(kDescriptorWait);
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
}
