// Serving a unit's connections: whole requests in, the unit's replies out.
#include "simulator/unit_server.h"

#include "net/accepting.h"
#include "simulator/printed_lines.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using asio::ip::tcp;
using boost::system::error_code;

std::string PeerName(const tcp::endpoint& peer) {
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// Reads what the client sends and answers every whole request, until the
// client goes.
asio::awaitable<void> Serve(tcp::socket client, std::string peer, ServedUnit& served, bool trace) {
    auto open = served.connections.insert(served.connections.end(), &client);
    std::vector<std::uint8_t> pending; // bytes of a request not yet whole
    std::vector<std::uint8_t> replies;
    std::array<std::uint8_t, 256> received;
    for (;;) {
        error_code error;
        std::size_t count =
            co_await client.async_read_some(asio::buffer(received), asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            if (!pending.empty())
                PrintLine(peer + " left in the middle of a request");
            break;
        }
        if (trace)
            TraceBytes('<', '>', received.data(), count);
        replies.clear();
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t byte = received[i];
            if (pending.empty() && RequestLength(byte) == 0) {
                PrintLine(peer + " sent unknown request byte " + HexBytes(&byte, 1));
                continue;
            }
            pending.push_back(byte);
            if (static_cast<int>(pending.size()) < RequestLength(pending[0]))
                continue;
            std::string problem;
            std::vector<std::uint8_t> reply = served.unit.Answer(pending, SimulatedUnit::Clock::now(), problem);
            pending.clear();
            if (!problem.empty())
                PrintLine(peer + ": " + problem);
            if (trace && !reply.empty())
                TraceBytes('[', ']', reply.data(), reply.size());
            replies.insert(replies.end(), reply.begin(), reply.end());
        }
        if (replies.empty())
            continue;
        co_await asio::async_write(client, asio::buffer(replies), asio::redirect_error(asio::use_awaitable, error));
        if (error)
            break;
    }
    served.connections.erase(open);
    PrintLine("connection from " + peer + " closed");
}

} // namespace

void DropConnections(ServedUnit& served) {
    for (tcp::socket* connection : served.connections) {
        error_code ignored;
        connection->close(ignored);
    }
}

asio::awaitable<void> AcceptConnections(tcp::acceptor& listener, ServedUnit& served, bool trace) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        tcp::socket client(executor);
        tcp::endpoint peer;
        if (!co_await AcceptNext(listener, client, peer, "korrin-sim"))
            co_return;
        error_code error;
        // A unit answers each request at once; without this, a reply
        // written while the one before is still unacknowledged waits for the
        // console's delayed acknowledgement.
        client.set_option(tcp::no_delay(true), error);
        PrintLine("connection from " + PeerName(peer));
        asio::co_spawn(executor, Serve(std::move(client), PeerName(peer), served, trace), asio::detached);
    }
}
