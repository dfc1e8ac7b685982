// korrin-sim: a simulated pulse-counting unit on a TCP address, for trying the
// console without hardware and for tests.
#include "platform/native_socket.h"
#include "simulator/simulated_unit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: korrin-sim [options]\n"
    "A simulated pulse-counting unit for the Korrin console.\n"
    "\n"
    "  --address A     listen on IPv4 address A (default 127.0.0.1)\n"
    "  --port N        listen on TCP port N (default 10003; 0 picks a free one)\n"
    "  --model M       model code 0-7 (default 0, KV-10; 5 is KV-15, 6 KV-16;\n"
    "                  1-4 have no pulse mode, 7 is refused by the console)\n"
    "  --unit-id N     unit ID 0-15 (default 1)\n"
    "  --inputs MASK   DI1-DI5 states as bits 0-4 (default 0); the counting\n"
    "                  input follows the pulses\n"
    "  --rate R        pulses per second on the counting input (default 25)\n"
    "  --trace         print every byte: <XX> received, [XX] sent\n"
    "  --help          show this text\n";

volatile std::sig_atomic_t stopRequested = 0;

struct Settings {
    std::string address = "127.0.0.1";
    int port = 10003;
    bool trace = false;
    UnitOptions unit;
};

bool ParseNumber(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

bool ParseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (option == "--trace") {
            settings.trace = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "korrin-sim: %s needs a value\n", option.c_str());
            return false;
        }
        const char* value = argv[++i];
        double number = 0;
        bool good = true;
        if (option == "--address")
            settings.address = value;
        else if (option == "--port" && (good = ParseNumber(value, 0, 65535, number)))
            settings.port = static_cast<int>(number);
        else if (option == "--model" && (good = ParseNumber(value, 0, 7, number)))
            settings.unit.modelCode = static_cast<int>(number);
        else if (option == "--unit-id" && (good = ParseNumber(value, 0, 15, number)))
            settings.unit.unitId = static_cast<int>(number);
        else if (option == "--inputs" && (good = ParseNumber(value, 0, 31, number)))
            settings.unit.inputs = static_cast<std::uint8_t>(number);
        else if (option == "--rate" && (good = ParseNumber(value, 0, 1e6, number)))
            settings.unit.pulsesPerSecond = number;
        else if (good && option != "--address") {
            std::fprintf(stderr, "korrin-sim: unknown option %s\n%s", option.c_str(), kUsage);
            return false;
        }
        if (!good) {
            std::fprintf(stderr, "korrin-sim: bad value %s for %s\n", value, option.c_str());
            return false;
        }
    }
    return true;
}

// Received bytes are traced as <XX>, sent bytes as [XX].
void Trace(char open, char close, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        std::printf("%c%02X%c", open, bytes[i], close);
    std::printf("\n");
    std::fflush(stdout);
}

struct Client {
    native::Socket fd;
    std::string peer;
    std::vector<std::uint8_t> pending; // bytes of a request not yet whole
};

// Reads what the client sent and answers every whole request. Returns false
// when the client has gone.
bool Serve(Client& client, SimulatedUnit& unit, bool trace) {
    char bytes[256];
    int received = static_cast<int>(::recv(client.fd, bytes, sizeof bytes, 0));
    if (received <= 0) {
        if (!client.pending.empty())
            std::printf("%s left in the middle of a request\n", client.peer.c_str());
        return false;
    }
    const auto* received8 = reinterpret_cast<const std::uint8_t*>(bytes);
    if (trace)
        Trace('<', '>', received8, static_cast<std::size_t>(received));
    for (int i = 0; i < received; ++i) {
        std::uint8_t byte = received8[i];
        if (client.pending.empty() && SimulatedUnit::RequestLength(byte) == 0) {
            std::printf("%s sent unknown request byte %02X\n", client.peer.c_str(), byte);
            continue;
        }
        client.pending.push_back(byte);
        if (static_cast<int>(client.pending.size()) < SimulatedUnit::RequestLength(client.pending[0]))
            continue;
        std::string problem;
        std::vector<std::uint8_t> reply = unit.Answer(client.pending, SimulatedUnit::Clock::now(), problem);
        client.pending.clear();
        if (!problem.empty())
            std::printf("%s: %s\n", client.peer.c_str(), problem.c_str());
        if (reply.empty())
            continue;
        if (trace)
            Trace('[', ']', reply.data(), reply.size());
        if (::send(client.fd, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()),
                   native::kNoSignal) < 0)
            return false;
    }
    std::fflush(stdout);
    return true;
}

native::Socket OpenListener(const Settings& settings) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(settings.port));
    if (::inet_pton(AF_INET, settings.address.c_str(), &address.sin_addr) != 1) {
        std::fprintf(stderr, "korrin-sim: %s is no IPv4 address\n", settings.address.c_str());
        return native::kNoSocket;
    }
    native::Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
#ifndef _WIN32
    // On Windows the same option would let a second simulator take the port.
    int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0) {
        std::fprintf(stderr, "korrin-sim: cannot listen on %s:%d\n", settings.address.c_str(), settings.port);
        native::Close(listener);
        return native::kNoSocket;
    }
    native::AddressLength length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("korrin-sim: unit model %d, ID %X, listening on %s:%u\n", settings.unit.modelCode,
                settings.unit.unitId, settings.address.c_str(), ntohs(address.sin_port));
    std::fflush(stdout);
    return listener;
}

std::string PeerName(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings))
        return 2;
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    native::StartSockets();
    native::Socket listener = OpenListener(settings);
    if (listener == native::kNoSocket)
        return 1;
    SimulatedUnit unit(settings.unit);
    std::vector<Client> clients;
    while (!stopRequested) {
        std::vector<pollfd> watched{{listener, POLLIN, 0}};
        for (const Client& client : clients)
            watched.push_back({client.fd, POLLIN, 0});
        if (native::Poll(watched.data(), watched.size(), 200) < 0)
            continue;
        for (std::size_t i = clients.size(); i-- > 0;) {
            if (watched[i + 1].revents == 0 || Serve(clients[i], unit, settings.trace))
                continue;
            std::printf("connection from %s closed\n", clients[i].peer.c_str());
            std::fflush(stdout);
            native::Close(clients[i].fd);
            clients.erase(clients.begin() + static_cast<long>(i));
        }
        if (watched[0].revents & POLLIN) {
            sockaddr_in peer{};
            native::AddressLength length = sizeof peer;
            native::Socket fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
            if (fd != native::kNoSocket) {
                // A unit answers each request at once; without this, a reply
                // written while the one before is still unacknowledged waits
                // for the console's delayed acknowledgement.
                native::SendAtOnce(fd);
                clients.push_back({fd, PeerName(peer), {}});
                std::printf("connection from %s\n", clients.back().peer.c_str());
                std::fflush(stdout);
            }
        }
    }
    for (const Client& client : clients)
        native::Close(client.fd);
    native::Close(listener);
    native::StopSockets();
    std::printf("korrin-sim: stopped\n");
    return 0;
}
