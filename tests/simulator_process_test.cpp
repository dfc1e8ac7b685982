// korrin-sim as a process: several units in one, its command line, a port
// already taken, many connections at once, with and without descriptors to
// spare, and its control interface.
#include "protocol/reply_decoding.h"
#include "tests/sanitized.h"
#include "tests/support/simulator_control.h"
#include "tests/support/simulator_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kIdentify = {0x55, 0x55};
const Bytes kCheckPulseMode = {0xE4};
const Bytes kPulseModeOn = {0xF4, 0x01};
// --model 0 --unit-id 1 --rate 0, every input dark.
const Bytes kIdentification = {0x0E, 0x00};

// Long enough for a machine busy with other builds; a test that passes never
// waits for it.
constexpr auto kPatience = std::chrono::seconds(60);

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// korrin-sim with these arguments, what it prints kept in files, so that it
// never waits for a reader however much it prints.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& arguments, rlim_t descriptorLimit = 0) {
        char folder[] = "/tmp/korrin-sim-test-XXXXXX";
        folder_ = ::mkdtemp(folder);
        int out = ::open((folder_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = ::open((folder_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> all = {KORRIN_SIM_PATH};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (descriptorLimit != 0) {
                rlimit limit{descriptorLimit, descriptorLimit};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(err);
    }
    ~Simulator() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove((folder_ + "/out").c_str());
        std::remove((folder_ + "/err").c_str());
        ::rmdir(folder_.c_str());
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::string Out() const { return ReadFile(folder_ + "/out"); }
    std::string Err() const { return ReadFile(folder_ + "/err"); }

    // The port it listens on, once it says so; 0 when it ends or stays
    // silent.
    int Port() {
        std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)");
        for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline && !Ended();) {
            std::string out = Out();
            if (std::smatch match; std::regex_search(out, match, listening))
                return std::stoi(match[1]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    // Its exit status once it has ended by itself; -1 when it had to be
    // killed or did not exit.
    int Status() {
        for (auto deadline = Clock::now() + kPatience; Clock::now() < deadline;) {
            if (Ended())
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

    void Stop() {
        ::kill(pid_, SIGTERM);
        Status();
    }

private:
    bool Ended() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return ended_;
    }

    std::string folder_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The next count bytes from fd; fewer when it closes or stays silent.
Bytes Receive(int fd, std::size_t count) {
    Bytes bytes;
    pollfd readable{fd, POLLIN, 0};
    std::uint8_t byte;
    auto deadline = Clock::now() + kPatience;
    while (bytes.size() < count && Clock::now() < deadline && ::poll(&readable, 1, 1000) >= 0)
        if ((readable.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (::recv(fd, &byte, 1, 0) != 1)
                break;
            bytes.push_back(byte);
        }
    return bytes;
}

// Opens every connection before asking on any, then reads the answers in the
// order the connections were made, closing each once answered. Returns how
// many answered the identification as expected.
int IdentifyOnManyConnections(int port, int connections) {
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i)
        fds.push_back(Connect(port));
    for (int fd : fds)
        if (fd >= 0)
            ::send(fd, kIdentify.data(), kIdentify.size(), MSG_NOSIGNAL);
    int answered = 0;
    for (int fd : fds) {
        if (fd < 0)
            continue;
        answered += Receive(fd, kIdentification.size()) == kIdentification;
        ::close(fd);
    }
    return answered;
}

} // namespace

TEST(SimulatorProcessTest, UnitsOnConsecutivePortsEachKeepTheirOwnState) {
    SimulatorProcess units({"--units", "3", "--rate", "0"});
    ASSERT_NE(units.Port(), "");
    for (unsigned unit = 0; unit < 3; ++unit)
        EXPECT_EQ(units.Ask(kIdentify, 2, unit), kIdentification) << "unit " << unit;
    EXPECT_EQ(units.Ask(kPulseModeOn, 2, 1), kPulseModeOn);
    // Pulse mode check: status 00 is on, 01 off.
    EXPECT_EQ(units.Ask(kCheckPulseMode, 2, 1), (Bytes{0xE4, 0x00}));
    EXPECT_EQ(units.Ask(kCheckPulseMode, 2, 0), (Bytes{0xE4, 0x01}));
    EXPECT_EQ(units.Ask(kCheckPulseMode, 2, 2), (Bytes{0xE4, 0x01}));
    EXPECT_TRUE(units.Running());
}

TEST(SimulatorProcessTest, SaysWhichPortsItsUnitsListenOnAndTheirPulsesAtTheEnd) {
    Simulator simulator({"--address", "127.0.0.1", "--port", "0", "--units", "3", "--model", "5", "--unit-id", "10",
                         "--rate", "0"});
    int first = simulator.Port();
    ASSERT_NE(first, 0) << simulator.Err();
    std::string expected = "korrin-sim: 3 units, model 5, ID A, listening on 127.0.0.1:" + std::to_string(first) +
                           " to 127.0.0.1:" + std::to_string(first + 2) + "\n";
    EXPECT_EQ(simulator.Out(), expected);
    simulator.Stop();
    EXPECT_EQ(simulator.Status(), 0);
    for (int port = first; port < first + 3; ++port)
        expected += "korrin-sim: 127.0.0.1:" + std::to_string(port) + ": 0 pulses arrived, 0 counted\n";
    EXPECT_EQ(simulator.Out(), expected + "korrin-sim: stopped\n");
}

TEST(SimulatorProcessTest, RefusesEveryBadCommandLineWithTheUsage) {
    const std::vector<std::vector<std::string>> badCommandLines = {
        {"--port", "1.5"},   {"--port", "1e3"},   {"--port", "65536"},     {"--port", "-1"},
        {"--model", "8"},    {"--unit-id", "16"}, {"--inputs", "32"},      {"--units", "0"},
        {"--units", "10001"}, {"--rate", "nan"},  {"--rate", "inf"},       {"--rate", "-1"},
        {"--rate", "2e6"},   {"--bogus"},         {"stray"},               {"--port"},
        {"--address", "localhost"},               {"--address", "10.1"},   {"--port", "65535", "--units", "2"},
        {"--control"},       {"--control", "70000"}, {"--control", "localhost:1"}, {"--control", "127.0.0.1"},
    };
    for (const std::vector<std::string>& arguments : badCommandLines) {
        std::string shown;
        for (const std::string& argument : arguments)
            shown += " " + argument;
        Simulator simulator(arguments);
        EXPECT_EQ(simulator.Status(), 2) << shown;
        std::string err = simulator.Err();
        EXPECT_EQ(err.rfind("korrin-sim: ", 0), 0u) << shown << ": " << err;
        EXPECT_NE(err.find("Usage: korrin-sim"), std::string::npos) << shown << ": " << err;
        EXPECT_EQ(simulator.Out(), "") << shown;
    }
}

TEST(SimulatorProcessTest, HelpGoesToStandardOutput) {
    Simulator simulator({"--help"});
    EXPECT_EQ(simulator.Status(), 0);
    std::string out = simulator.Out();
    EXPECT_NE(out.find("Usage: korrin-sim"), std::string::npos) << out;
    for (const char* option : {"--address A", "--port N", "--units N", "--model M", "--unit-id N", "--inputs MASK",
                               "--rate R", "--trace", "--control ADDRESS:PORT", "--help", "--version"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    EXPECT_EQ(simulator.Err(), "");
}

TEST(SimulatorProcessTest, VersionGoesToStandardOutput) {
    Simulator simulator({"--version"});
    EXPECT_EQ(simulator.Status(), 0) << simulator.Err();
    EXPECT_EQ(simulator.Out(), "korrin-sim " KORRIN_VERSION "\n");
    EXPECT_EQ(simulator.Err(), "");
}

TEST(SimulatorProcessTest, ReadsLeadingZerosAsDecimal) {
    Simulator simulator({"--address", "127.0.0.1", "--port", "0", "--unit-id", "010", "--rate", "0"});
    ASSERT_NE(simulator.Port(), 0) << simulator.Err();
    EXPECT_NE(simulator.Out().find("ID A,"), std::string::npos) << simulator.Out();
}

TEST(SimulatorProcessTest, APortAlreadyTakenEndsItWithTheReason) {
    Simulator first({"--address", "127.0.0.1", "--port", "0"});
    int port = first.Port();
    ASSERT_NE(port, 0) << first.Err();
    std::string taken = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use";
    Simulator second({"--address", "127.0.0.1", "--port", std::to_string(port)});
    EXPECT_EQ(second.Status(), 1);
    EXPECT_EQ(second.Err(), "korrin-sim: " + taken + "\n");
    // The taken port in the middle of a run of units; the one before it may
    // be another program's, which ends it just the same.
    Simulator third({"--address", "127.0.0.1", "--port", std::to_string(port - 1), "--units", "3"});
    EXPECT_EQ(third.Status(), 1);
    EXPECT_NE(third.Err().find(": Address already in use\n"), std::string::npos) << third.Err();
}

TEST(SimulatorProcessTest, AnswersThreeHundredConnectionsOpenedAtOnce) {
    Simulator simulator({"--address", "127.0.0.1", "--port", "0", "--rate", "0"});
    int port = simulator.Port();
    ASSERT_NE(port, 0) << simulator.Err();
    EXPECT_EQ(IdentifyOnManyConnections(port, 300), 300);
    simulator.Stop();
    EXPECT_EQ(simulator.Status(), 0);
    EXPECT_EQ(simulator.Err(), "");
}

// With descriptors for only a few connections at a time, the rest wait
// in the queue and are answered as the first ones close.
TEST(SimulatorProcessTest, ConnectionsBeyondItsDescriptorsWaitTheirTurn) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
    Simulator simulator({"--address", "127.0.0.1", "--port", "0", "--rate", "0"}, 32);
    int port = simulator.Port();
    ASSERT_NE(port, 0) << simulator.Err();
    EXPECT_EQ(IdentifyOnManyConnections(port, 100), 100);
    EXPECT_NE(simulator.Err().find("korrin-sim: out of file descriptors: a connection waits until one is closed\n"),
              std::string::npos)
        << simulator.Err();
    simulator.Stop();
    EXPECT_EQ(simulator.Status(), 0);
}

namespace {

const Bytes kStartStop = {0xF6, 0x01, 0x00};
const Bytes kStart = {0xF7, 0x01};
const Bytes kStop = {0xF7, 0x02};
const Bytes kInquireCount = {0xF5, 0x04};

// The count a unit answers to F5 04.
CountReading CountOf(const Bytes& reply) {
    if (reply.size() != 5)
        return {0, true};
    const int digits[kCountDigits] = {reply[1], reply[2], reply[3], reply[4]};
    return DecodeCount(digits);
}

// Whether the peer closes the connection before sending anything more.
bool ClosedByPeer(int fd) {
    pollfd readable{fd, POLLIN, 0};
    std::uint8_t byte;
    return ::poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) == 1 &&
           ::recv(fd, &byte, 1, 0) == 0;
}

void StartMeasuring(const SimulatorProcess& simulator, unsigned unit) {
    EXPECT_EQ(simulator.Ask(kPulseModeOn, 2, unit), kPulseModeOn);
    EXPECT_EQ(simulator.Ask(kStartStop, 3, unit), kStartStop);
    EXPECT_EQ(simulator.Ask(kStart, 2, unit), kStart);
}

} // namespace

// A program that owns the measurement stops it, reads the held count and
// starts it again: the sum of its reads is what the simulator says it
// counted, and says again as it ends.
TEST(SimulatorProcessTest, ItsControlTellsEachUnitsTruthAsAnExactReaderFindsIt) {
    SimulatorProcess simulator({"--units", "2", "--rate", "0", "--control", "0"});
    ASSERT_NE(simulator.ControlPort(), "");
    EXPECT_NE(simulator.Printed().find(" to 127.0.0.1:" + std::to_string(std::stoi(simulator.Port()) + 1) +
                                       "\nkorrin-sim: control on 127.0.0.1:" + simulator.ControlPort() + "\n"),
              std::string::npos)
        << simulator.Printed();
    SimulatorControl control(simulator);
    const int first = std::stoi(simulator.Port());
    const std::string second = std::to_string(first + 1);
    std::vector<UnitTruth> units = control.Units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].port, first);
    EXPECT_EQ(units[1].port, first + 1);
    EXPECT_FALSE(units[1].pulseMode);

    StartMeasuring(simulator, 1);
    control.Post("/units/" + second + "/rate?pulses_per_second=2000");
    long long read = 0;
    for (auto deadline = Clock::now() + kPatience; read < 2000 && Clock::now() < deadline;) {
        EXPECT_EQ(simulator.Ask(kStop, 2, 1), kStop);
        CountReading count = CountOf(simulator.Ask(kInquireCount, 5, 1));
        ASSERT_FALSE(count.overflow);
        read += count.count;
        EXPECT_EQ(simulator.Ask(kStart, 2, 1), kStart);
    }
    control.Post("/units/" + second + "/rate?pulses_per_second=0");
    EXPECT_EQ(simulator.Ask(kStop, 2, 1), kStop);
    read += CountOf(simulator.Ask(kInquireCount, 5, 1)).count;

    units = control.Units();
    EXPECT_EQ(units[1].pulsesCounted, read);
    EXPECT_GT(units[1].pulsesArrived, read); // some came while the reader had stopped the measurement
    EXPECT_FALSE(units[1].measuring);
    EXPECT_EQ(units[0].pulsesArrived, 0);
    EXPECT_EQ(simulator.Stop(), 0);
    EXPECT_NE(simulator.Printed().find("korrin-sim: 127.0.0.1:" + second + ": " +
                                       std::to_string(units[1].pulsesArrived) + " pulses arrived, " +
                                       std::to_string(read) + " counted\nkorrin-sim: stopped\n"),
              std::string::npos)
        << simulator.Printed();
}

// A dropped connection and a restart close the unit's connections; a pause
// keeps them and drops the requests.
TEST(SimulatorProcessTest, ItsControlDropsRestartsPausesAndOverflowsAUnit) {
    SimulatorProcess simulator({"--rate", "100", "--control", "0"});
    ASSERT_NE(simulator.ControlPort(), "");
    SimulatorControl control(simulator);
    const std::string unit = "/units/" + simulator.Port();
    const int port = std::stoi(simulator.Port());

    int kept = Connect(port);
    ::send(kept, kPulseModeOn.data(), kPulseModeOn.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Receive(kept, 2), kPulseModeOn);
    control.Post(unit + "/drop");
    EXPECT_TRUE(ClosedByPeer(kept));
    ::close(kept);

    kept = Connect(port);
    const Bytes kPulseModeOff = {0xF4, 0x02};
    auto pausedAt = Clock::now();
    control.Post(unit + "/pause?seconds=1");
    ::send(kept, kPulseModeOff.data(), kPulseModeOff.size(), MSG_NOSIGNAL);
    Bytes answer;
    for (auto deadline = Clock::now() + kPatience; answer.empty() && Clock::now() < deadline;) {
        ::send(kept, kCheckPulseMode.data(), kCheckPulseMode.size(), MSG_NOSIGNAL);
        pollfd readable{kept, POLLIN, 0};
        if (::poll(&readable, 1, 100) == 1)
            answer = Receive(kept, 2);
    }
    EXPECT_GE(Clock::now() - pausedAt, std::chrono::seconds(1));
    EXPECT_EQ(answer, (Bytes{0xE4, 0x00})); // still on: the F4 02 was dropped
    EXPECT_TRUE(control.Units()[0].pulseMode);
    ::close(kept);

    const Bytes kTenSecondsInput2 = {0xF6, 0x32, 0x05};
    EXPECT_EQ(simulator.Ask(kTenSecondsInput2, 3), kTenSecondsInput2);
    const long long arrived = control.Units()[0].pulsesArrived;
    kept = Connect(port);
    ::send(kept, kCheckPulseMode.data(), kCheckPulseMode.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Receive(kept, 2), (Bytes{0xE4, 0x00}));
    control.Post(unit + "/restart");
    EXPECT_TRUE(ClosedByPeer(kept));
    ::close(kept);
    UnitTruth restarted = control.Units()[0];
    EXPECT_FALSE(restarted.pulseMode);
    EXPECT_EQ(restarted.count, 0);
    EXPECT_GE(restarted.pulsesArrived, arrived);
    EXPECT_EQ(simulator.Ask({0xE6}, 3), (Bytes{0xE6, 0x32, 0x05}));

    // Counted pulses and the count grow together while the measurement runs;
    // the jump moves the count alone.
    StartMeasuring(simulator, 0);
    const UnitTruth measuring = control.Units()[0];
    control.Post(unit + "/overflow");
    EXPECT_EQ(simulator.Ask(kInquireCount, 5), (Bytes{0xF5, 0x10, 0x10, 0x10, 0x10}));
    EXPECT_EQ(simulator.Ask(kStop, 2), kStop);
    const UnitTruth overflowed = control.Units()[0];
    EXPECT_GT(overflowed.count, 65535);
    EXPECT_EQ(overflowed.pulsesCounted - (overflowed.count - 65536), measuring.pulsesCounted - measuring.count);
    EXPECT_EQ(simulator.Ask(kStart, 2), kStart);
    EXPECT_FALSE(CountOf(simulator.Ask(kInquireCount, 5)).overflow);
}

TEST(SimulatorProcessTest, ItsControlRefusesWhatItDoesNotKnow) {
    SimulatorProcess simulator({"--units", "2", "--rate", "0", "--control", "0"});
    ASSERT_NE(simulator.ControlPort(), "");
    SimulatorControl control(simulator);
    const std::string unit = "/units/" + simulator.Port();
    const struct {
        const char* method;
        std::string target;
        unsigned status;
    } requests[] = {
        {"GET", "/units", 200},
        {"GET", "/", 404},
        {"GET", "/units/", 404},
        {"GET", unit, 404},
        {"POST", "/units/1/restart", 404},
        {"POST", "/units/" + std::to_string(std::stoi(simulator.Port()) + 2) + "/drop", 404},
        {"POST", unit + "/bogus", 404},
        {"POST", "/units", 405},
        {"HEAD", "/units", 405},
        {"PUT", unit + "/drop", 405},
        {"GET", unit + "/restart", 405},
        {"GET", "/units?all=1", 400},
        {"GET", "/units?%zz", 400},
        {"POST", unit + "/restart?now=1", 400},
        {"POST", unit + "/rate", 400},
        {"POST", unit + "/rate?pulses_per_second=", 400},
        {"POST", unit + "/rate?pulses_per_second=-1", 400},
        {"POST", unit + "/rate?pulses_per_second=nan", 400},
        {"POST", unit + "/rate?pulses_per_second=inf", 400},
        {"POST", unit + "/rate?pulses_per_second=2e6", 400},
        {"POST", unit + "/rate?pulses_per_second=12x", 400},
        {"POST", unit + "/rate?pulses_per_second=5&seconds=1", 400},
        {"POST", unit + "/pause?seconds=1e9", 400},
        {"POST", unit + "/rate?pulses_per_second=1e3", 200},
        {"POST", unit + "/pause?seconds=0", 200},
    };
    for (const auto& request : requests) {
        HttpAnswer answer = control.Request(request.method, request.target);
        EXPECT_EQ(answer.status, request.status) << request.method << " " << request.target << ": " << answer.body;
    }
    EXPECT_THROW(control.Post(unit + "/bogus"), std::runtime_error);
    EXPECT_TRUE(simulator.Running());
}
