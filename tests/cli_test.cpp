// korrin-cli as a process against korrin-sim as a process: what each command
// prints, its exit status, and what it does when a unit refuses, is silent or
// goes away.
#include "tests/support/cli_process.h"
#include "tests/support/scripted_unit.h"
#include "tests/sanitized.h"
#include "tests/support/simulator_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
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

// Windows programs end their lines with CR LF.
std::string Plain(std::string text) {
    std::erase(text, '\r');
    return text;
}

// korrin-cli with these arguments, its output in files until it ends.
// The process's wait status once it has ended, for a generous while; killed
// past that, so that a test that goes wrong fails instead of hanging.
int WaitOrKill(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// A socket bound to a free loopback port, not listening: connects to it are
// refused until it listens. Its address, the socket in fd.
std::string BoundOnLoopback(int& fd) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

class CliProcess {
public:
    explicit CliProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& before = {}) {
        char folder[] = "/tmp/korrin-cli-test-XXXXXX";
        folder_ = mkdtemp(folder);
        int out = open((folder_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open((folder_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = StartCli(arguments, out, err, before);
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
    pid_t Pid() const { return pid_; }
    // Waits for the end, for a generous while.
    Finished Finish() {
        int status = WaitOrKill(pid_);
        done_ = true;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Plain(OutSoFar()), Plain(ReadFile(folder_ + "/err"))};
    }

private:
    std::string folder_;
    pid_t pid_ = -1;
    bool done_ = false;
};

Finished Cli(const std::vector<std::string>& arguments) { return CliProcess(arguments).Finish(); }

// Where a program's standard output goes: a file, a full disk or nowhere.
enum class Out { File, Full, Closed };

// Any of the programs, natively, to its end.
Finished Program(const char* program, const std::vector<std::string>& arguments, Out out = Out::File) {
    char folder[] = "/tmp/korrin-cli-test-XXXXXX";
    const std::string files = mkdtemp(folder);
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string outPath = out == Out::Full ? "/dev/full" : files + "/out", errPath = files + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        if (out == Out::Closed)
            close(1);
        else
            dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = WaitOrKill(pid);
    Finished finished{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(files + "/out"), ReadFile(errPath)};
    std::remove((files + "/out").c_str());
    std::remove(errPath.c_str());
    rmdir(files.c_str());
    return finished;
}

std::string At(const SimulatorProcess& unit) { return "127.0.0.1:" + unit.Port(); }

int Lines(const std::string& text, const std::string& containing) {
    int lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += line.find(containing) != std::string::npos;
    return lines;
}

int LinesEnding(const std::string& text, const std::string& end) {
    int lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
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
    // Ticks at 0, 0.1, ... 0.5 s; one missed on a loaded machine is skipped.
    EXPECT_LE(slowRows, 6);
    EXPECT_GE(slowRows, 3);
    EXPECT_LE(fastRows, 6);
    EXPECT_GE(fastRows, 3);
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
        EXPECT_NE(run.err.find("korrin-cli --help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    Finished help = Cli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: korrin-cli"), std::string::npos);
}

// A refused connection, and a unit that takes the connection and never
// answers: both end with status 3 within the time-out.
TEST(CliTest, NoUnitOrASilentOneEndsWithinTheTimeOut) {
    int silent = -1, closed = -1;
    std::string silentUnit = BoundOnLoopback(silent);
    ASSERT_EQ(listen(silent, 4), 0);
    std::string closedPort = BoundOnLoopback(closed);

    for (const auto& [unit, problem] : {std::pair{silentUnit, "no reply to request 55 55 within the time-out"},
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

// A CSV reading once has a row for every unit named: one that cannot be
// reached has the empty row a poll would write for it.
TEST(CliTest, AOneShotCsvHasARowForEveryUnit) {
    ScriptedUnit good(Fault::None);
    int closed = -1;
    const std::string dead = BoundOnLoopback(closed);
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,)";
    const struct {
        const char* command;
        std::string goodRow;
    } cases[] = {
        {"count", good.Address() + ",0"},
        {"inputs", good.Address() + ",[01]+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Finished run = Cli({c.command, "--csv", good.Address(), dead});
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(dead + ": connection refused"), std::string::npos) << run.err;
        const std::string goodRow = stamp + c.goodRow + "\n", deadRow = stamp + dead + ",\n";
        EXPECT_TRUE(std::regex_match(run.out, std::regex(std::string("time,address,") + c.command + "\n(" + goodRow +
                                                         deadRow + "|" + deadRow + goodRow + ")")))
            << run.out;
    }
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
    // Every tick has its row for either unit; the one that went away has
    // rows without a value from then on.
    // A tick missed on a loaded machine is skipped, so up to 16 rows each.
    EXPECT_LE(Lines(run.out, At(staying)), 16);
    EXPECT_GE(Lines(run.out, At(staying)), 8);
    EXPECT_EQ(LinesEnding(run.out, At(staying) + ","), 0);
    EXPECT_GT(LinesEnding(run.out, leavingAddress + ","), 0);
}

// Units that misbehave, one way each: korrin-cli never prints a number the
// unit did not report, and its status says what went wrong. In the
// arguments, U stands for the misbehaving unit and G for one that behaves.
TEST(CliTest, MisbehavingUnitsNeverGiveAWrongNumber) {
    using M = Fault;
    const struct {
        const char* name;
        Fault misbehaviour;
        std::vector<std::string> arguments;
        int status;
        const char* out; // the whole of it, as a regular expression
        const char* err; // found in it
        int model = 0;
    } cases[] = {
        {"every reply twice", M::EveryReplyTwice, {"count", "--every", "0.2", "--for", "1", "U"}, 4,
         "(no reading: [^\n]+ the stream is out of step\n)+", "the stream is out of step"},
        {"one behind", M::OneBehind, {"count", "--every", "0.2", "--for", "2", "U"}, 4,
         "(0\nno reading: [^\n]+ came after the reply to request F5 04: the stream is out of step\n)+(0\n)?",
         "the stream is out of step"},
        {"count digits FF", M::CountDigitsFF, {"count", "U"}, 4, "",
         "U: reply F5 FF FF FF FF to request F5 04: a count digit is above 0F"},
        {"E4 in answer to F5 04", M::WrongReplyToCount, {"count", "U"}, 4, "",
         "U: reply E4 00 00 00 00 to request F5 04: not its reply"},
        {"pulse stays off", M::StaysAsItWas, {"pulse", "on", "U"}, 4, "",
         "U: after request F4 01 the unit reports pulse off"},
        {"measurement stays stopped", M::StaysAsItWas, {"measure", "start", "U"}, 4, "",
         "U: after request F7 01 the unit reports measure stopped"},
        {"output stays off", M::StaysAsItWas, {"output", "DO2", "on", "U"}, 4, "",
         "U: after request F0 02 the unit reports outputs 000"},
        {"setting stays as it was", M::StaysAsItWas, {"setting", "set", "--edge", "down", "U"}, 4, "",
         "U: after request F6 29 00 the unit reports setting 21 00"},
        {"setting the lists cannot hold", M::UnreadableSetting, {"setting", "set", "--edge", "down", "U"}, 4, "",
         "U: the unit's setting 21 03 has a part the lists cannot hold; name --chattering to write it"},
        {"setting the lists cannot hold, all named", M::UnreadableSetting,
         {"setting", "set", "--edge", "down", "--chattering", "off", "U"}, 0,
         "input DI1\nedge down\ntime 1s\nchattering off\n", ""},
        {"one byte every half second", M::OneByteEveryHalfSecond,
         {"count", "--every", "0.5", "--for", "2", "--timeout", "3", "U"}, 0, "0\n", ""},
        {"fails once", M::ClosesAtSecondCount, {"count", "--every", "0.2", "--for", "1", "--csv", "U"}, 3,
         "time,address,count\n(\\S+,U,0\n)+\\S+,U,\n(\\S+,U,0\n)+", "U: the unit closed the connection while asked F5 04"},
        {"no pulse mode beside a good unit", M::None, {"count", "U", "G"}, 1, "G 0\n", "U: KV-11 has no pulse mode", 1},
        {"an echo service", M::EchoesRequests, {"identify", "U"}, 4, "",
         "U: reply 55 55 to request 55 55: the unit echoed the request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit(c.misbehaviour, c.model);
        ScriptedUnit good(Fault::None);
        auto named = [&](std::string text) {
            for (auto [mark, address] : {std::pair{"U", unit.Address()}, std::pair{"G", good.Address()}})
                for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
                    text.replace(at, 1, address);
            return text;
        };
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments)
            arguments.push_back(argument == "U" || argument == "G" ? named(argument) : argument);
        auto from = std::chrono::steady_clock::now();
        Finished run = Cli(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(std::regex_match(run.out, std::regex(named(c.out)))) << named(c.out) << "\n" << run.out;
        EXPECT_NE(run.err.find(named(c.err)), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("time-out"), std::string::npos) << run.err;
        // A poll with --for ends within --for and one time-out (here with a
        // second to spare for starting the process).
        if (c.misbehaviour == M::OneByteEveryHalfSecond) {
            EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(2 + 3 + 1));
        }
        if (c.misbehaviour == M::UnreadableSetting && c.status != 0) {
            for (const std::string& request : unit.Requests())
                EXPECT_NE(request.rfind("F6", 0), 0u) << "the setting was written";
        }
    }
}

// A unit that stalls for three seconds beside a good one: the good unit's
// readings keep their own schedule, each stamped when its reply came, and the
// stalled tick is a row without a value.
TEST(CliTest, AStalledUnitDoesNotHoldUpAnother) {
    ScriptedUnit stalling(Fault::SecondCountAfterThreeSeconds);
    ScriptedUnit good(Fault::None);
    Finished run = Cli({"count", "--every", "0.3", "--for", "3", "--timeout", "1", "--csv", good.Address(),
                        stalling.Address()});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find(stalling.Address() + ": no reply to request F5 04 within the time-out"), std::string::npos);
    std::istringstream rows(run.out);
    std::vector<std::string> goodTimes;
    for (std::string line; std::getline(rows, line);)
        if (line.find(good.Address()) != std::string::npos)
            goodTimes.push_back(line.substr(0, line.find(',')));
    EXPECT_GE(goodTimes.size(), 6u);
    for (std::size_t i = 1; i < goodTimes.size(); ++i)
        EXPECT_LT(goodTimes[i - 1], goodTimes[i]) << "two readings stamped alike";
    EXPECT_GT(LinesEnding(run.out, stalling.Address() + ","), 0);
}

// Five units that never complete the handshake beside a good one: the
// connections are made together, so the good unit is read at once and the
// five fail after one time-out, not five.
TEST(CliTest, ConnectionsAreMadeTogether) {
    std::vector<std::unique_ptr<ScriptedUnit>> deaf;
    std::vector<std::string> arguments{"count", "--timeout", "2"};
    for (int i = 0; i < 5; ++i) {
        deaf.push_back(std::make_unique<ScriptedUnit>(Fault::NeverAccepts));
        arguments.push_back(deaf.back()->Address());
    }
    ScriptedUnit good(Fault::None);
    arguments.push_back(good.Address());
    auto from = std::chrono::steady_clock::now();
    Finished run = Cli(arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(2 * 2 + 1));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, good.Address() + " 0\n");
    EXPECT_EQ(Lines(run.err, "no answer to the connection within the time-out"), 5) << run.err;
}

// Ctrl-C ends a run cleanly at any point: no time-out is reported, the
// lines written are whole, and the status says it was interrupted.
TEST(CliTest, AnInterruptEndsCleanly) {
    if (CliUnderWine())
        GTEST_SKIP() << "no POSIX signals for a Windows program";
    ScriptedUnit slow(Fault::OneByteEveryHalfSecond);
    ScriptedUnit good(Fault::None);
    CliProcess polling({"count", "--every", "0.1", "--timeout", "30", "--csv", good.Address(), slow.Address()});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Lines(polling.OutSoFar(), good.Address()) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(polling.Pid(), SIGINT);
    Finished run = polling.Finish();
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.back(), '\n');
}

// Ctrl-C while the reader has stopped and the pipe is full: the run still
// ends at once, as interrupted, and the pipe holds only whole lines.
TEST(CliTest, AnInterruptEndsARunWhoseReaderHasStopped) {
    if (CliUnderWine())
        GTEST_SKIP() << "no POSIX signals for a Windows program";
    SimulatorProcess units({"--units", "10", "--rate", "0"});
    ASSERT_FALSE(units.Port().empty());
    std::vector<std::string> arguments{"count", "--every", "0.1", "--csv"};
    for (int i = 0; i < 10; ++i)
        arguments.push_back("127.0.0.1:" + std::to_string(std::stoi(units.Port()) + i));
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 8192); // fills in a second or two
    char folder[] = "/tmp/korrin-cli-test-XXXXXX";
    std::string err = std::string(mkdtemp(folder)) + "/err";
    int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = StartCli(arguments, pipeEnds[1], errFd);
    close(errFd);
    // Held up by the reader: the pipe polls as full and korrin-cli sleeps in
    // a write to standard output or in a poll, which it only calls to wait
    // for the output.
    auto heldUp = [&] {
        pollfd probe{pipeEnds[1], POLLOUT, 0};
        std::istringstream call(ReadFile("/proc/" + std::to_string(pid) + "/syscall"));
        long number = -1;
        std::string descriptor;
        call >> number >> descriptor;
        bool waits = (number == SYS_write && descriptor == "0x1") || number == SYS_ppoll;
#ifdef SYS_poll
        waits = waits || number == SYS_poll;
#endif
        return poll(&probe, 1, 0) == 0 && waits;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!heldUp() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(heldUp());
    close(pipeEnds[1]);
    kill(pid, SIGINT);
    auto from = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - from < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto took = std::chrono::steady_clock::now() - from;
    if (took >= std::chrono::seconds(20)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_EQ(ReadFile(err), "");
    std::string out;
    char buffer[4096];
    for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(count));
    close(pipeEnds[0]);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const std::regex row(R"((time,address,count|\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,127\.0\.0\.1:\d+,0))");
    std::istringstream rows(out);
    for (std::string line; std::getline(rows, line);)
        EXPECT_TRUE(std::regex_match(line, row)) << line;
    std::remove(err.c_str());
    rmdir(folder);
}

// Standard output that cannot be written ends the run with a message and
// status 5: a full disk, or a closed descriptor.
TEST(CliTest, ALostLogIsNeverSilent) {
    if (CliUnderWine())
        GTEST_SKIP() << "/dev/full is Linux's";
    ScriptedUnit good(Fault::None);
    for (bool full : {true, false}) {
        char folder[] = "/tmp/korrin-cli-test-XXXXXX";
        std::string err = std::string(mkdtemp(folder)) + "/err";
        int out = full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : open("/dev/null", O_RDONLY | O_CLOEXEC);
        int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_t pid = StartCli({"count", "--every", "0.2", "--for", "1", "--csv", good.Address()}, out, errFd);
        close(out);
        close(errFd);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5) << (full ? "full" : "read-only");
        EXPECT_NE(ReadFile(err).find("korrin-cli: cannot write the output: "), std::string::npos) << ReadFile(err);
        std::remove(err.c_str());
        rmdir(folder);
    }
}

// Help and versions are output like any other: when they cannot be written,
// to a full disk or to standard output closed, the program says so and fails.
TEST(CliTest, HelpThatCannotBeWrittenIsAFailure) {
    if (CliUnderWine())
        GTEST_SKIP() << "/dev/full is Linux's";
    const std::string full = "cannot write the output: No space left on device\n";
    const std::string closed = "cannot write the output: the output is closed\n";
    const struct {
        const char* program;
        std::vector<std::string> arguments;
        Out out;
        int status;
        std::string err;
    } cases[] = {
        {KORRIN_CLI_PATH, {"--help"}, Out::Full, 5, "korrin-cli: " + full},
        {KORRIN_CLI_PATH, {"--version"}, Out::Full, 5, "korrin-cli: " + full},
        {KORRIN_SIM_PATH, {"--help"}, Out::Full, 1, "korrin-sim: " + full},
        {KORRIN_EXPORTER_PATH, {"--help"}, Out::Full, 1, "korrin-exporter: " + full},
        {KORRIN_EXPORTER_PATH, {"--version"}, Out::Full, 1, "korrin-exporter: " + full},
        {KORRIN_CLI_PATH, {"--help"}, Out::Closed, 5, "korrin-cli: " + closed},
        {KORRIN_CLI_PATH, {"count", "127.0.0.1"}, Out::Closed, 5, "korrin-cli: " + closed},
        {KORRIN_SIM_PATH, {"--help"}, Out::Closed, 1, "korrin-sim: " + closed},
        {KORRIN_EXPORTER_PATH, {"--version"}, Out::Closed, 1, "korrin-exporter: " + closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0] + (c.out == Out::Closed ? " >&-" : " > /dev/full"));
        Finished run = Program(c.program, c.arguments, c.out);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    Finished version = Cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korrin-cli " KORRIN_VERSION "\n");
}

// A mistake on the command line is named in the words it was given in.
TEST(CliTest, UsageMistakesAreNamed) {
    if (CliUnderWine())
        GTEST_SKIP() << "korrin-sim runs natively";
    const struct {
        const char* program;
        std::vector<std::string> arguments;
        const char* err; // its first line
    } cases[] = {
        {KORRIN_CLI_PATH, {"launch", "127.0.0.1"},
         "korrin-cli: launch is not a command: the commands are identify, pulse, setting, measure, count, inputs and output"},
        {KORRIN_CLI_PATH, {"--timeout", "3"},
         "korrin-cli: a command is needed: the commands are identify, pulse, setting, measure, count, inputs and output"},
        {KORRIN_CLI_PATH, {"pulse", "maybe", "127.0.0.1"}, "korrin-cli: pulse: maybe is not on or off"},
        {KORRIN_CLI_PATH, {"measure", "go", "127.0.0.1"}, "korrin-cli: measure: go is not start or stop"},
        {KORRIN_CLI_PATH, {"identify", "localhost"}, "korrin-cli: localhost: not a dotted IPv4 address, such as 127.0.0.1"},
        {KORRIN_CLI_PATH, {"identify", "127.0.0.1", "127.0.0.2"},
         "korrin-cli: identify takes one unit; count and inputs take several"},
        {KORRIN_CLI_PATH, {"count"}, "korrin-cli: count needs a unit's ADDRESS[:PORT]"},
        {KORRIN_CLI_PATH, {"count", "--every", "1", "--for", "4e7", "127.0.0.1"},
         "korrin-cli: --for: takes a number of seconds from 0 to 31622400"},
        {KORRIN_SIM_PATH, {"--port", "-1"}, "korrin-sim: --port: -1 is not a whole number from 0 to 65535"},
        {KORRIN_SIM_PATH, {"--port", "65536"}, "korrin-sim: --port: 65536 is not a whole number from 0 to 65535"},
        {KORRIN_SIM_PATH, {"--port"}, "korrin-sim: --port needs a value, N"},
        {KORRIN_SIM_PATH, {"--trace", "--units"}, "korrin-sim: --units needs a value, N"},
        {KORRIN_SIM_PATH, {"--port", "1", "--port", "2"}, "korrin-sim: --port is given twice; give it once"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        Finished run = Program(c.program, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
        EXPECT_EQ(run.out, "");
    }
    Finished help = Cli({"count", "--help"});
    EXPECT_NE(help.out.find("--for FLOAT:SECONDS, 0 to 31622400"), std::string::npos) << help.out;
}

// What korrin-cli cannot honour is refused before anything connects, with
// the reason: times out of range, addresses that are no dotted IPv4
// address, the same unit twice.
TEST(CliTest, WhatCannotBeHonouredIsRefused) {
    const struct {
        std::vector<std::string> arguments;
        const char* err;
    } cases[] = {
        {{"count", "--every", "1e10", "--for", "0.3", "127.0.0.1"}, "--every: takes a number of seconds from 0.1 to 86400"},
        {{"count", "--every", "nan", "127.0.0.1"}, "--every"},
        {{"count", "--timeout", "4000", "127.0.0.1"}, "--timeout: takes a number of seconds from 0.1 to 3600"},
        {{"count", "--timeout", "inf", "127.0.0.1"}, "--timeout"},
        {{"count", "--every", "1", "--for", "-1", "127.0.0.1"}, "--for"},
        {{"count", "--for", "1", "127.0.0.1"}, "--every"},
        {{"identify", "999.1.1.1"}, "999.1.1.1: not a dotted IPv4 address"},
        {{"identify", "localhost"}, "localhost: not a dotted IPv4 address"},
        {{"identify", "[::1]"}, "::1: not a dotted IPv4 address"},
        {{"identify", "127.1"}, "127.1: not a dotted IPv4 address"},
        {{"identify", "0.0.0.0"}, "0.0.0.0 names no unit"},
        {{"identify", "127.0.0.1:0"}, "the port is a whole number from 1 to 65535"},
        {{"identify", "127.0.0.1:70000"}, "the port is a whole number from 1 to 65535"},
        {{"count", "127.0.0.1", "127.0.0.1:10003"}, "127.0.0.1:10003 is named twice"},
        {{"pulse", "on", "127.0.0.1", "127.0.0.2"}, "pulse takes one unit"},
    };
    for (const auto& c : cases) {
        Finished run = Cli(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments[1];
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Long time-outs are taken as they are, not cut.
    int closed = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    Finished refused = Cli({"count", "--timeout", "90", "127.0.0.1:" + std::to_string(ntohs(address.sin_port))});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("connection refused"), std::string::npos) << refused.err;
    close(closed);
}

// Out of descriptors: the units that found none are told apart from units
// that refused, and the others are read.
TEST(CliTest, RunningOutOfDescriptorsIsSaidSo) {
    if (CliUnderWine())
        GTEST_SKIP() << "descriptor limits are Linux's";
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
    std::vector<std::unique_ptr<ScriptedUnit>> units;
    std::vector<std::string> arguments{"count"};
    for (int i = 0; i < 30; ++i) {
        units.push_back(std::make_unique<ScriptedUnit>(Fault::None));
        arguments.push_back(units.back()->Address());
    }
    Finished run = CliProcess(arguments, {"/usr/bin/prlimit", "--nofile=24", "--"}).Finish();
    EXPECT_EQ(run.status, 3);
    EXPECT_GT(Lines(run.err, "out of file descriptors"), 0) << run.err;
    EXPECT_EQ(Lines(run.err, "refused"), 0) << run.err;
    EXPECT_GT(Lines(run.out, " 0"), 0) << run.out;
    EXPECT_EQ(Lines(run.out, " 0") + Lines(run.err, "out of file descriptors"), 30);
}

// Two hundred units of one korrin-sim, connected at once: every one read.
TEST(CliTest, TwoHundredUnitsOfOneSimulator) {
    SimulatorProcess units({"--units", "200", "--rate", "0"});
    ASSERT_FALSE(units.Port().empty());
    std::vector<std::string> arguments{"count", "--csv"};
    for (int i = 0; i < 200; ++i)
        arguments.push_back("127.0.0.1:" + std::to_string(std::stoi(units.Port()) + i));
    Finished run = Cli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LinesEnding(run.out, ",0"), 200);
}
