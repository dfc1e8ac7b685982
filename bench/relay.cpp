#include "bench/relay.h"

#include "protocol/framing.h"
#include "simulator/simulated_unit.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

double ProcessCpuSeconds() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

Relay::Relay(int console, int unit) : thread_([this, console, unit] { Run(console, unit); }) {
    pthread_getcpuclockid(thread_.native_handle(), &cpuClock_);
}

double Relay::CpuSeconds() const { return Seconds(cpuClock_); }

std::vector<StampedRequest> Relay::Finish() {
    stop_ = true;
    thread_.join();
    return requests_;
}

void Relay::Run(int console, int unit) {
    pollfd ends[2] = {{console, POLLIN, 0}, {unit, POLLIN, 0}};
    Bytes pending;
    std::uint8_t chunk[512];
    while (!stop_) {
        if (::poll(ends, 2, 50) <= 0)
            continue;
        for (int side = 0; side < 2; ++side) {
            if (ends[side].revents == 0)
                continue;
            ssize_t count = ::recv(ends[side].fd, chunk, sizeof chunk, 0);
            if (count <= 0)
                return;
            SendAll(ends[1 - side].fd, Bytes(chunk, chunk + count));
            if (side == 0)
                Stamp(pending, chunk, static_cast<std::size_t>(count));
        }
    }
}

void Relay::Stamp(Bytes& pending, const std::uint8_t* bytes, std::size_t count) {
    auto now = std::chrono::steady_clock::now();
    pending.insert(pending.end(), bytes, bytes + count);
    while (!pending.empty()) {
        auto length = static_cast<std::size_t>(std::max(1, RequestLength(pending[0])));
        if (pending.size() < length)
            break;
        requests_.push_back({now, Bytes(pending.begin(), pending.begin() + static_cast<long>(length))});
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
    }
}

