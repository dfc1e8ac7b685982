// Accepting connections on a listening socket the way every server of ours
// does: a want of descriptors is waited out, not spun on, and said once.
#pragma once

#include "net/asio.h"

// Opens the listener on the endpoint with a listen queue as long as the
// system allows; false, with the listener closed and error set, when it
// cannot.
bool Listen(asio::ip::tcp::acceptor& listener, const asio::ip::tcp::endpoint& endpoint,
            boost::system::error_code& error);

// Takes the next connection into client, its peer into peer; false once the
// listener has been closed. program names the process in the message on
// stderr when descriptors run out.
asio::awaitable<bool> AcceptNext(asio::ip::tcp::acceptor& listener, asio::ip::tcp::socket& client,
                                 asio::ip::tcp::endpoint& peer, const char* program);
