// One conversation with one unit over TCP, as a coroutine on an Asio
// executor: connect, then requests one at a time, each with its deadline.
// Every reply is checked before it is handed back, so a caller never sees a
// reply that belongs to another request or carries impossible values.
#pragma once

#include "net/asio.h"
#include "protocol/framing.h"
#include "unit_client/unit_address.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

// Why a conversation ended. The message names the unit and, for a reply, the
// request and what came back: "127.0.0.9:21005: reply E4 to request F5 04".
struct UnitFailure : std::runtime_error {
    enum Kind {
        Connection, // could not connect, broke, out of descriptors
        TimedOut,   // no connection or no whole reply by the deadline
        Reply,      // a reply failed the checks, or reported other than was asked
    };
    UnitFailure(Kind kind, const UnitAddress& unit, const std::string& words)
        : std::runtime_error(unit.Text() + ": " + words), kind(kind), words(words) {}
    // A reply that failed a check: "reply BYTES to request BYTES: check".
    static UnitFailure BadReply(const UnitAddress& unit, const Bytes& request, const Bytes& reply,
                                const std::string& check) {
        UnitFailure failure(Reply, unit, "reply " + HexBytes(reply) + " to request " + HexBytes(request) + ": " + check);
        failure.check = check;
        return failure;
    }
    Kind kind;
    std::string words; // without the unit's name
    // For a reply that failed a check, which check in words without the
    // reply's bytes, which may be another service's and are not for everyone.
    std::string check;
};

// The reply to the slot's request among the requests AskAll sent and the
// replies it gave back: a reply is read by the request it answers, not by
// its place among them.
const Bytes& ReplyTo(CommandSlot slot, const std::vector<Bytes>& requests, const std::vector<Bytes>& replies);

class UnitClient {
public:
    UnitClient(const asio::any_io_executor& executor, UnitAddress address);
    UnitClient(const UnitClient&) = delete;
    UnitClient& operator=(const UnitClient&) = delete;

    const UnitAddress& Address() const { return address_; }
    bool Connected() const { return socket_.is_open(); }

    // Opens a new connection by the deadline. A deadline of
    // Clock::time_point::max() is none: the caller bounds the conversation
    // and closes the client when it ends it.
    asio::awaitable<void> Connect(Clock::time_point deadline);
    // Sends the request and reads its whole reply by the deadline. A failure
    // closes the connection: the stream can no longer be trusted.
    asio::awaitable<Bytes> Ask(const Bytes& request, Clock::time_point deadline);
    // Sends the requests in one write and reads their replies in turn, each
    // checked as Ask checks it: a unit answers requests in the order they
    // came, so several cost one round trip.
    asio::awaitable<std::vector<Bytes>> AskAll(const std::vector<Bytes>& requests, Clock::time_point deadline);
    // Ends the connection; an operation under way fails at once.
    void Close();

private:
    void Arm(Clock::time_point deadline);
    void Disarm();
    UnitFailure Broken(const boost::system::error_code& error, const char* doing, const Bytes& request);
    // The requests' bytes written; error says why not.
    asio::awaitable<void> Send(const Bytes& bytes, boost::system::error_code& error);
    void Check(const Bytes& request, const Bytes& reply);
    // Fails the conversation when bytes that no request asked for wait on
    // the socket, before the request or behind its reply.
    enum class StrayBytes { BeforeRequest, AfterReply };
    void RefuseStrayBytes(const Bytes& request, StrayBytes where);

    UnitAddress address_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer deadline_;
    bool timedOut_ = false;
    // Counts the deadlines armed: an expiry already on its way when the
    // operation ended, or when a later one was armed, finds another number.
    unsigned armed_ = 0;
    // The deadline's handler holds this weakly: it may be queued to run after
    // the client is gone, and must then find nothing to touch.
    std::shared_ptr<UnitClient*> self_ = std::make_shared<UnitClient*>(this);
};
