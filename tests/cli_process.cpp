#include "tests/cli_process.h"

#include <unistd.h>

pid_t StartCli(const std::vector<std::string>& arguments, int out, int err) {
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(KORRIN_CLI_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}
