// korrin-cli as a process against korrin-sim as a process: what each command
// prints, its exit status, and what it does when a unit refuses, is silent or
// goes away.
#include "tests/cli_process.h"
#include "tests/simulator_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Finished {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// korrin-cli with these arguments, its output in files until it ends.
class CliProcess {
public:
    explicit CliProcess(const std::vector<std::string>& arguments) {
        char folder[] = "/tmp/korrin-cli-test-XXXXXX";
        folder_ = mkdtemp(folder);
        int out = open((folder_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open((folder_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = StartCli(arguments, out, err);
        close(out);
        close(err);
    }
    ~CliProcess() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove((folder_ + "/out").c_str());
        std::remove((folder_ + "/err").c_str());
        rmdir(folder_.c_str());
    }
    std::string OutSoFar() const { return ReadFile(folder_ + "/out"); }
    // Waits for the end, for a generous while.
    Finished Finish() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done_ = true;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, OutSoFar(), ReadFile(folder_ + "/err")};
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    bool done_ = false;
};

Finished Cli(const std::vector<std::string>& arguments) { return CliProcess(arguments).Finish(); }

std::string At(const SimulatorProcess& unit) { return "127.0.0.1:" + unit.Port(); }

int Lines(const std::string& text, const std::string& containing) {
    int lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += line.find(containing) != std::string::npos;
    return lines;
}

} // namespace

TEST(CliTest, EachCommandSaysWhatTheUnitReports) {
    // No pulses: the counting input stays dark and the count stays 0.
    SimulatorProcess unit({"--model", "6", "--unit-id", "11", "--inputs", "6", "--rate", "0"});
    ASSERT_FALSE(unit.Port().empty());
    const struct {
        std::vector<std::string> arguments;
        const char* out;
    } cases[] = {
        {{"identify"}, "unit B\nmodel KV-16\ninputs 011\noutputs 000\n"},
        {{"pulse"}, "pulse off\n"},
        {{"pulse", "on"}, "pulse on\n"},
        {{"pulse"}, "pulse on\n"},
        {{"setting"}, "input DI1\nedge up\ntime 1s\nchattering off\n"},
        {{"setting", "set", "--edge", "down", "--chattering", "12 msec"},
         "input DI1\nedge down\ntime 1s\nchattering 12 msec\n"},
        {{"setting", "set", "--time", "start-stop", "--input", "3"},
         "input DI3\nedge down\ntime start-stop\nchattering 12 msec\n"},
        {{"measure"}, "measure stopped\n"},
        {{"measure", "start"}, "measure running\n"},
        {{"measure", "stop"}, "measure stopped\n"},
        {{"output", "DO2", "on"}, "outputs 010\n"},
        {{"output", "DO3", "toggle"}, "outputs 011\n"},
        {{"output", "DO2", "off"}, "outputs 001\n"},
        {{"inputs"}, "inputs 010\n"}, // DI3 counts now
        {{"count"}, "0\n"},
        {{"pulse", "off"}, "pulse off\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.push_back(At(unit));
        Finished run = Cli(arguments);
        SCOPED_TRACE(arguments[0] + " " + (arguments.size() > 2 ? arguments[1] : ""));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// Two units polled together, a row for each per reading; the second counts so
// fast that its count overflows.
TEST(CliTest, CountsOfTwoUnitsAsCsv) {
    SimulatorProcess slow({"--rate", "10"});
    SimulatorProcess fast({"--model", "5", "--rate", "100000"});
    for (const SimulatorProcess* unit : {&slow, &fast})
        ASSERT_EQ(Cli({"pulse", "on", At(*unit)}).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // one whole measurement window
    Finished run = Cli({"count", "--every", "0.1", "--for", "0.5", "--csv", At(slow), At(fast)});
    EXPECT_EQ(run.status, 0) << run.err;
    std::istringstream rows(run.out);
    std::string header;
    std::getline(rows, header);
    EXPECT_EQ(header, "time,address,count");
    const std::regex row(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z),(127\.0\.0\.1:\d+),(\d+|overflow))");
    int slowRows = 0, fastRows = 0;
    for (std::string line; std::getline(rows, line);) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(line, parts, row)) << line;
        if (parts[2] == At(slow)) {
            ++slowRows;
            EXPECT_NE(parts[3], "overflow");
        } else {
            ++fastRows;
            EXPECT_EQ(parts[3], "overflow");
        }
    }
    EXPECT_EQ(slowRows, 6);
    EXPECT_EQ(fastRows, 6);
}

TEST(CliTest, ModelsTheConsoleRefusesAreRefused) {
    SimulatorProcess withoutPulseMode({"--model", "1", "--rate", "0"});
    SimulatorProcess refused({"--model", "7"});
    SimulatorProcess inputsOnly({"--model", "5"});
    const struct {
        std::vector<std::string> arguments;
        const char* err;
    } cases[] = {
        {{"pulse", At(withoutPulseMode)}, "KV-11 has no pulse mode"},
        {{"count", At(withoutPulseMode)}, "KV-11 has no pulse mode"},
        {{"identify", At(refused)}, "model code 7 is refused"},
        {{"output", "DO1", "on", At(inputsOnly)}, "KV-15 has no outputs"},
    };
    for (const auto& c : cases) {
        Finished run = Cli(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments[0];
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Cli({"identify", At(withoutPulseMode)}).out, "unit 1\nmodel KV-11\ninputs 00000\n");
}

TEST(CliTest, BadUsageIsTold) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {},
             {"launch", "127.0.0.1"},
             {"count"},
             {"count", "--every", "0.05", "127.0.0.1"},
             {"pulse", "sideways", "127.0.0.1"},
             {"output", "DO4", "on", "127.0.0.1"},
             {"identify", "127.0.0.1", "127.0.0.2"},
             {"setting", "--edge", "down", "127.0.0.1"},
             {"setting", "set", "--chattering", "3 msec", "127.0.0.1"},
         }) {
        Finished run = Cli(arguments);
        EXPECT_EQ(run.status, 2) << (arguments.empty() ? "" : arguments[0]);
        EXPECT_NE(run.err.find("Usage: korrin-cli"), std::string::npos);
    }
    Finished help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: korrin-cli", 0), 0u);
}

// A refused connection, and a unit that takes the connection and never
// answers: both end with status 3 within the time-out.
TEST(CliTest, NoUnitOrASilentOneEndsWithinTheTimeOut) {
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    std::string silentUnit = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    address.sin_port = 0;
    bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    std::string closedPort = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    for (const auto& [unit, problem] : {std::pair{silentUnit, "no reply within the time-out"},
                                        std::pair{closedPort, "connection refused"}}) {
        auto from = std::chrono::steady_clock::now();
        Finished run = Cli({"count", "--timeout", "0.5", unit});
        auto took = std::chrono::steady_clock::now() - from;
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(problem), std::string::npos) << run.err;
        EXPECT_GE(took, std::chrono::milliseconds(problem[0] == 'n' ? 500 : 0));
    }
    close(silent);
    close(closed);
}

// One of two polled units goes away: the other goes on to the end, and the
// status says a connection broke.
TEST(CliTest, AUnitThatGoesAwayDuringPollingLeavesTheOthers) {
    SimulatorProcess staying({});
    auto leaving = std::make_unique<SimulatorProcess>(std::vector<std::string>{});
    std::string leavingAddress = At(*leaving);
    CliProcess polling({"inputs", "--every", "0.1", "--for", "1.5", "--csv", At(staying), leavingAddress});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Lines(polling.OutSoFar(), leavingAddress) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    leaving.reset();
    Finished run = polling.Finish();
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(leavingAddress + ":"), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.out, At(staying)), 16);
    EXPECT_LT(Lines(run.out, leavingAddress), 16);
}
