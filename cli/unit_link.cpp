#include "cli/unit_link.h"

#include "platform/native_socket.h"

#include <algorithm>
#include <thread>

namespace {

native::Socket Native(std::intptr_t s) { return static_cast<native::Socket>(s); }

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void Fail(UnitLink& link, const std::string& problem) {
    link.problem = problem;
    Close(link);
}

} // namespace

void Close(UnitLink& link) {
    if (link.socket >= 0)
        native::Close(Native(link.socket));
    link.socket = -1;
}

// Only dotted IPv4 addresses, as the console takes them; 0.0.0.0 names no unit.
void Connect(UnitLink& link, const std::string& address, std::uint16_t port, Clock::time_point deadline) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1 || target.sin_addr.s_addr == 0) {
        link.problem = "not an IPv4 address";
        return;
    }
    native::Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    link.socket = static_cast<std::intptr_t>(s);
    native::SendAtOnce(s);
    native::SetNonBlocking(s);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && !native::ConnectUnderWay()) {
        Fail(link, "connection refused or unreachable");
        return;
    }
    pollfd waiting{};
    waiting.fd = s;
    waiting.events = POLLOUT;
    int ready = native::Poll(&waiting, 1, MillisecondsLeft(deadline));
    int error = 0;
    native::AddressLength length = sizeof error;
    if (ready != 1)
        Fail(link, "no answer to the connection within the time-out");
    else if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error != 0)
        Fail(link, "connection refused or unreachable");
}

void Exchange(std::vector<UnitLink*>& links, const Bytes& request, std::size_t replyLength,
              Clock::time_point deadline) {
    std::vector<UnitLink*> waiting;
    for (UnitLink* link : links) {
        if (!link->problem.empty())
            continue;
        link->reply.clear();
        link->replyLength = replyLength;
        auto sent = ::send(Native(link->socket), reinterpret_cast<const char*>(request.data()),
                           static_cast<int>(request.size()), native::kNoSignal);
        if (sent != static_cast<decltype(sent)>(request.size()))
            Fail(*link, "the connection broke");
        else
            waiting.push_back(link);
    }
    while (!waiting.empty()) {
        std::vector<pollfd> fds(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            fds[i].fd = Native(waiting[i]->socket);
            fds[i].events = POLLIN;
        }
        if (native::Poll(fds.data(), fds.size(), MillisecondsLeft(deadline)) <= 0) {
            for (UnitLink* link : waiting)
                Fail(*link, "no reply within the time-out");
            return;
        }
        std::vector<UnitLink*> still;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            UnitLink* link = waiting[i];
            if (fds[i].revents != 0) {
                char bytes[8];
                std::size_t wanted = link->replyLength - link->reply.size();
                auto got = ::recv(Native(link->socket), bytes, static_cast<int>(std::min(wanted, sizeof bytes)), 0);
                if (got <= 0) {
                    Fail(*link, "the unit closed the connection");
                    continue;
                }
                link->reply.insert(link->reply.end(), bytes, bytes + got);
            }
            if (link->reply.size() < link->replyLength)
                still.push_back(link);
        }
        waiting = std::move(still);
    }
}

// In short steps, so that an interrupt ends the wait soon.
void SleepUntil(Clock::time_point time, const volatile std::sig_atomic_t& stop) {
    while (Clock::now() < time && !stop)
        std::this_thread::sleep_for(std::min<Clock::duration>(time - Clock::now(), std::chrono::milliseconds(50)));
}
