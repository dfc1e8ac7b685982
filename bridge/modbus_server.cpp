#include "bridge/modbus_server.h"

#include "bridge/modbus_map.h"
#include "bridge/wall_time.h"
#include "net/accepting.h"
#include "net/networks.h"
#include "protocol/reply_decoding.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace modbus {

namespace {

using asio::ip::tcp;

// A client that sends no whole request in this time, or does not take its
// answer, is closed: a half-open connection holds nothing for long.
constexpr auto kIdleWithin = std::chrono::seconds(60);
// The unit identifiers answered besides the configured one: a TCP
// connection names its server already, and clients that address "whichever
// server this is" send 0 or 255.
constexpr std::uint8_t kAnyServer[] = {0, 255};

void PutWord(std::vector<std::uint8_t>& pdu, std::uint16_t word) {
    pdu.push_back(static_cast<std::uint8_t>(word >> 8));
    pdu.push_back(static_cast<std::uint8_t>(word));
}

std::vector<std::uint8_t> RegistersPdu(Function function, const std::vector<std::uint16_t>& registers) {
    std::vector<std::uint8_t> pdu{function, static_cast<std::uint8_t>(2 * registers.size())};
    for (std::uint16_t word : registers)
        PutWord(pdu, word);
    return pdu;
}

std::vector<std::uint8_t> BitsPdu(Function function, const std::vector<bool>& bits) {
    std::vector<std::uint8_t> pdu{function, static_cast<std::uint8_t>((bits.size() + 7) / 8)};
    pdu.resize(2 + pdu[1], 0);
    for (std::size_t bit = 0; bit < bits.size(); ++bit)
        if (bits[bit])
            pdu[2 + bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    return pdu;
}

} // namespace

bool SwitchedAsAsked(const std::map<int, bool>& asked, std::optional<std::uint8_t> outputs) {
    return outputs && std::all_of(asked.begin(), asked.end(), [&](const auto& output) {
               return (OutputLit(*outputs, output.first) != 0) == output.second;
           });
}

namespace {

// The unit's reading coroutine switches the outputs; the write waits until
// it has told how its switch went.
struct SwitchWait {
    explicit SwitchWait(const asio::any_io_executor& executor) : told(executor, Clock::time_point::max()) {}
    asio::steady_timer told;
    bool failed = false;
};

asio::awaitable<std::vector<std::uint8_t>> WriteCoils(const Map& map, const Request& request,
                                                      std::span<const std::uint8_t> pdu) {
    // A write's coils are one run of addresses, and only a block's first few
    // bits of 64 are coils that may be written: a write carried out is one
    // unit's.
    UnitRun* unit = nullptr;
    std::map<int, bool> asked;
    for (int coil = 0; coil < request.quantity; ++coil) {
        std::optional<Map::WritableCoil> writable = map.Writable(request.address + coil);
        if (!writable)
            co_return ExceptionPdu(request.function, kIllegalDataAddress);
        unit = writable->unit;
        asked[writable->output] = request.coils[coil];
    }
    for (const auto& [output, on] : asked)
        unit->switching.commands[output] = {on, "Modbus"};
    auto wait = std::make_shared<SwitchWait>(co_await asio::this_coro::executor);
    // Switched as this write asked only if another write since has not
    // asked the same outputs otherwise: that one is carried out instead.
    unit->switching.waiting.push_back([wait, asked](std::optional<std::uint8_t> switched) {
        wait->failed = !SwitchedAsAsked(asked, switched);
        wait->told.cancel();
    });
    unit->tick.cancel();
    boost::system::error_code cancelled;
    co_await wait->told.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (wait->failed)
        co_return ExceptionPdu(request.function, kServerDeviceFailure);
    // The answer to a write repeats its address and quantity, and for one
    // coil its value: the request's first five bytes.
    co_return std::vector<std::uint8_t>(pdu.begin(), pdu.begin() + 5);
}

// Closes the connection once its deadline has passed; each request moves
// it on. An expiry already queued when the deadline moved, or when the
// connection ended, finds another number, or no deadline at all.
struct Deadline {
    explicit Deadline(tcp::socket& socket) : socket(socket), timer(socket.get_executor()) {}
    void Within(std::chrono::seconds time) {
        timer.expires_after(time);
        timer.async_wait([alive = std::weak_ptr<Deadline*>(self), armed = ++armed](const boost::system::error_code& error) {
            const std::shared_ptr<Deadline*> deadline = alive.lock();
            if (error || !deadline || (*deadline)->armed != armed)
                return; // moved on, or the connection is over
            boost::system::error_code ignored;
            (*deadline)->socket.close(ignored);
        });
    }
    tcp::socket& socket;
    asio::steady_timer timer;
    unsigned armed = 0;
    std::shared_ptr<Deadline*> self = std::make_shared<Deadline*>(this);
};

asio::awaitable<void> ServeClient(Server& server, tcp::socket socket) {
    ++server.clients;
    {
        Deadline deadline(socket);
        boost::system::error_code error;
        for (;;) {
            deadline.Within(kIdleWithin);
            std::array<std::uint8_t, kHeaderSize> head;
            server.waiting[&socket] = Clock::now();
            co_await asio::async_read(socket, asio::buffer(head), asio::redirect_error(asio::use_awaitable, error));
            server.waiting.erase(&socket);
            if (error)
                break;
            const std::optional<Header> header = ReadHeader(head);
            if (!header)
                break; // not Modbus TCP: nothing after it can be framed
            std::vector<std::uint8_t> pdu(header->length - 1);
            co_await asio::async_read(socket, asio::buffer(pdu), asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
            const std::vector<std::uint8_t> frame = co_await Answer(server.bridge, server.map, *header, std::move(pdu));
            co_await asio::async_write(socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, error));
            if (error)
                break;
        }
        deadline.timer.cancel();
        socket.shutdown(tcp::socket::shutdown_both, error);
    }
    --server.clients;
}

} // namespace

asio::awaitable<std::vector<std::uint8_t>> Answer(Bridge& bridge, const Map& map, Header header,
                                                 std::vector<std::uint8_t> pdu) {
    const std::uint8_t function = pdu[0];
    if (header.unit != bridge.settings.modbus->unitId && header.unit != kAnyServer[0] && header.unit != kAnyServer[1])
        co_return Frame(header, ExceptionPdu(function, kGatewayPathUnavailable));
    const Parsed parsed = ParsePdu(pdu);
    if (!parsed.request)
        co_return Frame(header, ExceptionPdu(function, parsed.exception));
    const Request& request = *parsed.request;
    switch (request.function) {
    case kReadHoldingRegisters:
    case kReadInputRegisters: {
        const auto registers = map.Registers(request.address, request.quantity, WallNow());
        co_return Frame(header, registers ? RegistersPdu(request.function, *registers)
                                          : ExceptionPdu(function, kIllegalDataAddress));
    }
    case kReadDiscreteInputs:
    case kReadCoils: {
        const auto bits = request.function == kReadCoils ? map.Coils(request.address, request.quantity)
                                                         : map.Inputs(request.address, request.quantity);
        co_return Frame(header, bits ? BitsPdu(request.function, *bits) : ExceptionPdu(function, kIllegalDataAddress));
    }
    case kWriteSingleCoil:
    case kWriteMultipleCoils:
        co_return Frame(header, co_await WriteCoils(map, request, pdu));
    }
    co_return Frame(header, ExceptionPdu(function, kIllegalFunction));
}

// Closes the connection that has waited longest for its next request, as
// a PLC that reconnected after a break in the network leaves its old one
// behind; false when every connection has a request under way.
bool MakeRoom(Server& server) {
    const auto longest = std::min_element(server.waiting.begin(), server.waiting.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    if (longest == server.waiting.end())
        return false;
    boost::system::error_code ignored;
    longest->first->close(ignored);
    server.waiting.erase(longest);
    return true;
}

asio::awaitable<void> Serve(Server& server, tcp::acceptor& listener) {
    const std::vector<asio::ip::network_v4>& allow = server.bridge.settings.modbus->allow;
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        tcp::socket client(executor);
        tcp::endpoint peer;
        if (!co_await AcceptNext(listener, client, peer, "korrin-bridge"))
            co_return;
        // Refused by closing: a client the bridge does not answer learns
        // nothing from it, and one too many tries again later.
        if (!allow.empty() && !InAnyNetwork(allow, peer.address().to_v4()))
            continue;
        if (server.clients >= kMostClients && !MakeRoom(server))
            continue;
        asio::co_spawn(executor, ServeClient(server, std::move(client)), asio::detached);
    }
}

} // namespace modbus
