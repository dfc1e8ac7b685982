// Running a program to its end and reading back what it printed.
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

ProgramRun RunProgram(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // A file rather than a pipe: nobody reads while it runs, and a pipe
    // would stop it once full.
    char path[] = "/tmp/korrin-program-output-XXXXXX";
    int file = ::mkostemp(path, O_CLOEXEC);
    if (file < 0)
        throw std::runtime_error("cannot make a file for " + command[0] + "'s output");
    ::unlink(path);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(file, STDOUT_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ::close(file);
        throw std::runtime_error("cannot start " + command[0]);
    }
    ProgramRun run;
    int status = 0;
    pid_t ended = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (ended == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    char chunk[4096];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t count; (count = ::read(file, chunk, sizeof chunk)) > 0;)
        run.printed.append(chunk, static_cast<std::size_t>(count));
    ::close(file);
    return run;
}
