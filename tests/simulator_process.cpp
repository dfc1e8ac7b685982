#include "tests/simulator_process.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {KORRIN_SIM_PATH, "--address", "127.0.0.1", "--port", "0"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Its output goes to a file, never a pipe: a pipe nobody drains would
    // stop it once its connections had filled it with lines.
    char path[] = "/tmp/korrin-sim-output-XXXXXX";
    int file = ::mkstemp(path);
    if (file < 0)
        return;
    output_ = ::open(path, O_RDONLY | O_CLOEXEC);
    ::unlink(path);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(file, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(file);
    // The first line names the port it listens on, the first of them with
    // --units.
    std::string printed;
    std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    char chunk[256];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_.empty() && std::chrono::steady_clock::now() < deadline && Running()) {
        ssize_t count = ::read(output_, chunk, sizeof chunk);
        if (count <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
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
