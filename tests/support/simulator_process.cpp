// Starting korrin-sim and asking it over its own connection.
#include "tests/support/simulator_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

std::vector<std::string> SimulatorCommand(const std::vector<std::string>& options) {
    std::vector<std::string> command = {KORRIN_SIM_PATH, "--address", "127.0.0.1", "--port", "0"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

} // namespace

// The base is constructed first, so Port() is already settled here. The second wait is made only
// when --control was given and the simulator started, as otherwise no such line is to be expected.
SimulatorProcess::SimulatorProcess(const std::vector<std::string>& options) : ServerProcess(SimulatorCommand(options)) {
    if (!Port().empty() && std::find(options.begin(), options.end(), "--control") != options.end())
        controlPort_ = AwaitPort("control on");
}

std::vector<std::uint8_t> SimulatorProcess::Ask(const std::vector<std::uint8_t>& request, std::size_t replyLength,
                                                 unsigned unit) const {
    std::vector<std::uint8_t> reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Units sit on consecutive ports: with Port() "40312", unit 2 is reached on 40314.
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(Port()) + static_cast<int>(unit)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // MSG_NOSIGNAL makes a send to a closed connection return an error; without it SIGPIPE would
    // end the test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd readable{fd, POLLIN, 0};
        std::uint8_t byte;
        // The 20 seconds are allowed for each byte, not for the whole reply. A closed connection
        // makes recv return 0, which ends the loop with the bytes read so far.
        while (reply.size() < replyLength && ::poll(&readable, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) == 1)
            reply.push_back(byte);
    }
    ::close(fd);
    return reply;
}
