// Starting korrin-cli, natively or its Windows build under Wine.
#include "tests/support/cli_process.h"

#include <cstdlib>
#include <unistd.h>

// Builds one command line for korrin-cli, native or under Wine, and runs it in a forked child
// whose pid the caller gets to wait for.
bool CliUnderWine() { return std::getenv("KORRIN_CLI_EXE") != nullptr; }

pid_t StartCli(const std::vector<std::string>& arguments, int out, int err, const std::vector<std::string>& before) {
    std::vector<std::string> command = before;
    if (CliUnderWine())
        command.insert(command.end(), {"/usr/bin/wine", std::getenv("KORRIN_CLI_EXE")});
    else
        command.push_back(KORRIN_CLI_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit ends the child without running the parent's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    return pid;
}
