#include "tests/simulator_process.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {KORRIN_SIM_PATH, "--address", "127.0.0.1", "--port", "0"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
    // The first line names the port it listens on, the first of them with
    // --units.
    std::string printed;
    std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    pollfd readable{output_, POLLIN, 0};
    char chunk[256];
    while (port_.empty() && ::poll(&readable, 1, 20000) == 1) {
        ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count <= 0)
            break;
        printed.append(chunk, static_cast<std::size_t>(count));
        if (std::smatch match; std::regex_search(printed, match, listening))
            port_ = match[1];
    }
}

std::vector<std::uint8_t> SimulatorProcess::Ask(const std::vector<std::uint8_t>& request, std::size_t replyLength,
                                                 unsigned unit) const {
    std::vector<std::uint8_t> reply;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port_) + static_cast<int>(unit)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        pollfd readable{fd, POLLIN, 0};
        std::uint8_t byte;
        while (reply.size() < replyLength && ::poll(&readable, 1, 20000) == 1 && ::recv(fd, &byte, 1, 0) == 1)
            reply.push_back(byte);
    }
    ::close(fd);
    return reply;
}

bool SimulatorProcess::Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        ::close(output_);
}
