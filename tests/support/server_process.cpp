// Starting a server of ours and learning its port from what it prints.
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

ServerProcess::ServerProcess(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& argument : command)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Its output goes to a file, never a pipe: a pipe nobody drains would
    // stop it once its connections had filled it with lines.
    char path[] = "/tmp/korrin-server-output-XXXXXX";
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
    // several.
    port_ = AwaitPort("listening on");
}

std::string ServerProcess::AwaitPort(const std::string& words) {
    std::regex saying(words + " 127\\.0\\.0\\.1:(\\d+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && Running()) {
        std::string printed = Printed();
        if (std::smatch match; std::regex_search(printed, match, saying))
            return match[1];
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

std::string ServerProcess::Printed() {
    char chunk[4096];
    for (ssize_t count; output_ >= 0 && (count = ::read(output_, chunk, sizeof chunk)) > 0;)
        printed_.append(chunk, static_cast<std::size_t>(count));
    return printed_;
}

namespace {

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

} // namespace

// The process is reaped here once it has ended, and its status kept.
bool ServerProcess::Running() const {
    if (pid_ <= 0 || ended_)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        return true;
    ended_ = true;
    status_ = ExitStatus(status);
    return false;
}

int ServerProcess::Stop() {
    if (Running()) {
        int status = 0;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        status_ = ExitStatus(status);
    }
    return status_;
}

ServerProcess::~ServerProcess() {
    Stop();
    if (output_ >= 0)
        ::close(output_);
}
