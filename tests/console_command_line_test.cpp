// The console's command line, run as a process: --help and --version answer
// without a window, other words are refused, and without a display the
// console says so instead of aborting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Ended {
    int status = -1; // the exit status, or -1 when it ended on a signal
    std::string out;
    std::string err;
};

// korrin with the arguments and only the environment given.
Ended Korrin(const std::vector<std::string>& arguments, std::vector<std::string> environment) {
    char folder[] = "/tmp/korrin-console-test-XXXXXX";
    std::string files = mkdtemp(folder);
    int out = open((files + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open((files + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> words{KORRIN_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv, envp;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    auto read = [&](const char* name) {
        std::ifstream file(files + "/" + name);
        std::stringstream text;
        text << file.rdbuf();
        std::remove((files + "/" + name).c_str());
        return text.str();
    };
    Ended ended{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("out"), read("err")};
    rmdir(files.c_str());
    return ended;
}

} // namespace

TEST(ConsoleCommandLineTest, AnswersWithoutAWindowOrRefuses) {
    // No display and no offscreen platform: any window would abort.
    const std::vector<std::string> noDisplay{"PATH=/usr/bin:/bin"};
    Ended help = Korrin({"--help"}, noDisplay);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: korrin"), std::string::npos) << help.out;
    Ended version = Korrin({"--version"}, noDisplay);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korrin " KORRIN_VERSION "\n");
    Ended stray = Korrin({"127.0.0.1"}, noDisplay);
    EXPECT_EQ(stray.status, 2);
    EXPECT_NE(stray.err.find("korrin: "), std::string::npos) << stray.err;
    EXPECT_EQ(stray.out, "");
}

TEST(ConsoleCommandLineTest, WithoutADisplayItSaysSo) {
    Ended none = Korrin({}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "korrin: there is no display to show the window on: start it on a desktop, or set DISPLAY\n");
    // A display named that nothing serves, over its socket alone: a bare
    // ":4093" is tried on TCP port 10093 too, where another test's server
    // may be listening and never answer.
    Ended unreachable = Korrin({}, {"PATH=/usr/bin:/bin", "DISPLAY=unix/:4093"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.err, "korrin: cannot reach the display unix/:4093 to show the window on\n");
}
