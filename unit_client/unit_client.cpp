#include "unit_client/unit_client.h"

#include "protocol/reply_decoding.h"

namespace {

bool IsIdentification(const Bytes& request) { return request[0] == CodeOf(CommandSlot::CheckIdentification); }

} // namespace

const Bytes& ReplyTo(CommandSlot slot, const std::vector<Bytes>& requests, const std::vector<Bytes>& replies) {
    const CommandEntry& entry = EntryOf(slot);
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (requests[i][0] == entry.code && (entry.subCode == NoSubCode || requests[i][1] == entry.subCode))
            return replies.at(i);
    throw std::logic_error("no request " + HexBytes(RequestBytes(slot)) + " was sent");
}

UnitClient::UnitClient(const asio::any_io_executor& executor, UnitAddress address)
    : address_(std::move(address)), socket_(executor), deadline_(executor) {}

void UnitClient::Close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    Disarm();
}

// When the deadline passes before the operation ends, the socket is closed
// under it and the operation fails. An expiry that is already queued when
// the operation ends is told apart by its number, not by the time. A
// caller without a deadline of its own (Clock::time_point::max()) bounds
// the conversation itself, and no timer is armed for it.
void UnitClient::Arm(Clock::time_point deadline) {
    timedOut_ = false;
    if (deadline == Clock::time_point::max())
        return;
    deadline_.expires_at(deadline);
    deadline_.async_wait([client = std::weak_ptr<UnitClient*>(self_), armed = ++armed_](
                             const boost::system::error_code& error) {
        std::shared_ptr<UnitClient*> alive = client.lock();
        if (error || !alive || (*alive)->armed_ != armed)
            return;
        UnitClient& self = **alive;
        self.timedOut_ = true;
        boost::system::error_code ignored;
        self.socket_.close(ignored);
    });
}

void UnitClient::Disarm() {
    ++armed_;
    deadline_.cancel();
}

UnitFailure UnitClient::Broken(const boost::system::error_code& error, const char* doing, const Bytes& request) {
    Close();
    std::string words;
    if (timedOut_)
        words = request.empty() ? "no answer to the connection within the time-out"
                                : "no reply to request " + HexBytes(request) + " within the time-out";
    else if (error == asio::error::connection_refused)
        words = "connection refused";
    else if (error == asio::error::eof || error == asio::error::connection_reset)
        words = "the unit closed the connection" +
                (request.empty() ? std::string() : " while asked " + HexBytes(request));
    else if (OutOfDescriptors(error))
        words = "out of file descriptors: cannot open a connection";
    else if (error == asio::error::operation_aborted)
        words = "stopped";
    else
        words = std::string(doing) + ": " + error.message();
    return UnitFailure(timedOut_ ? UnitFailure::TimedOut : UnitFailure::Connection, address_, words);
}

asio::awaitable<void> UnitClient::Connect(Clock::time_point deadline) {
    Close();
    boost::system::error_code error;
    asio::ip::tcp::endpoint unit = address_.Tcp();
    socket_.open(asio::ip::tcp::v4(), error);
    if (error)
        throw Broken(error, "cannot open a socket", {});
    // Requests are a few bytes each and wait for their reply: nothing to gather.
    socket_.set_option(asio::ip::tcp::no_delay(true), error);
    // A write is tried at once and reports what would block (see Send);
    // Asio makes the socket non-blocking in any case.
    socket_.non_blocking(true, error);
    Arm(deadline);
    co_await socket_.async_connect(unit, asio::redirect_error(asio::use_awaitable, error));
    Disarm();
    if (error || timedOut_)
        throw Broken(error, "cannot connect", {});
}

asio::awaitable<Bytes> UnitClient::Ask(const Bytes& request, Clock::time_point deadline) {
    // Built apart: GCC 12 cannot keep a braced list in a coroutine's frame.
    const std::vector<Bytes> requests(1, request);
    std::vector<Bytes> replies = co_await AskAll(requests, deadline);
    co_return std::move(replies.front());
}

asio::awaitable<std::vector<Bytes>> UnitClient::AskAll(const std::vector<Bytes>& requests,
                                                       Clock::time_point deadline) {
    boost::system::error_code error;
    // Bytes before a request belong to no request: the unit answered twice,
    // or answered something never asked. The stream is out of step.
    RefuseStrayBytes(requests.front(), StrayBytes::BeforeRequest);
    std::size_t sending = 0, length = 0;
    for (const Bytes& request : requests) {
        sending += request.size();
        length += ReplyLength(request[0]);
    }
    Bytes sent;
    sent.reserve(sending);
    for (const Bytes& request : requests)
        sent.insert(sent.end(), request.begin(), request.end());
    Bytes received(length);
    std::size_t got = 0;
    Arm(deadline);
    co_await Send(sent, error);
    if (!error && !timedOut_)
        got = co_await asio::async_read(socket_, asio::buffer(received), asio::redirect_error(asio::use_awaitable, error));
    Disarm();
    // The replies in turn, each checked against its request; a failure
    // names the first request whose reply did not come whole.
    std::vector<Bytes> replies;
    replies.reserve(requests.size());
    std::size_t at = 0;
    for (const Bytes& request : requests) {
        const std::size_t end = at + ReplyLength(request[0]);
        if (end > got)
            throw Broken(error, "the connection broke", request);
        Bytes reply(received.begin() + static_cast<std::ptrdiff_t>(at), received.begin() + static_cast<std::ptrdiff_t>(end));
        Check(request, reply);
        replies.push_back(std::move(reply));
        at = end;
    }
    // A unit answers a request once, in one piece: bytes already waiting
    // behind the last reply mean the replies may be earlier ones (a unit one
    // behind sends each reply after the previous one, in one write).
    RefuseStrayBytes(requests.back(), StrayBytes::AfterReply);
    co_return replies;
}

// Requests are a few bytes, and once the replies before them are read
// nothing of ours is left unsent: the socket takes them at once, and only a
// rest it does not take waits for room in the event loop.
asio::awaitable<void> UnitClient::Send(const Bytes& bytes, boost::system::error_code& error) {
    std::size_t sent = socket_.write_some(asio::buffer(bytes), error);
    if (error == asio::error::would_block)
        error.clear();
    if (!error && sent < bytes.size())
        co_await asio::async_write(socket_, asio::buffer(bytes) + sent, asio::redirect_error(asio::use_awaitable, error));
}

void UnitClient::RefuseStrayBytes(const Bytes& request, StrayBytes where) {
    boost::system::error_code error;
    std::size_t stray = socket_.available(error);
    if (error || stray == 0)
        return;
    // Said only when it fails: every request passes here twice.
    const std::string when = (where == StrayBytes::BeforeRequest ? "came before request "
                                                                  : "came after the reply to request ") +
                             HexBytes(request);
    Bytes bytes(std::min<std::size_t>(stray, 16));
    socket_.read_some(asio::buffer(bytes), error);
    Close();
    UnitFailure failure(UnitFailure::Reply, address_,
                        "bytes " + HexBytes(bytes) + " " + when + ": the stream is out of step");
    failure.check = "bytes " + when + ": the stream is out of step"; // the request's bytes are ours
    throw failure;
}

void UnitClient::Check(const Bytes& request, const Bytes& reply) {
    auto fail = [&](const std::string& check) {
        Close();
        throw UnitFailure::BadReply(address_, request, reply, check);
    };
    if (!IsIdentification(request) && reply[0] != request[0])
        fail("not its reply, the stream is out of step");
    // An identification reply is all data and has no code to check, but no
    // unit sends 55 55: its second byte holds DI2 to DI5 in bits 0 to 3 and
    // nothing above. Only a service that echoes what it is sent, such as an
    // echo service on the unit's port, answers with the request.
    if (IsIdentification(request) && reply == request)
        fail("the unit echoed the request");
    // Only a count reply has digits: an identification reply may begin with
    // F5 too, and has two bytes.
    if (request[0] == CodeOf(CommandSlot::InquireCount))
        for (int i = 1; i <= kCountDigits; ++i)
            if (reply[i] > kOverflowDigit)
                fail("a count digit is above 0F and is not the overflow mark 10");
}
