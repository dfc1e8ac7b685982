#include "tests/simulator_process.h"

#include <fcntl.h>
#include <poll.h>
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
    // The first line names the port it listens on.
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

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        ::close(output_);
}
