// korrin-exporter as a process: what a probe answers for a good unit and for
// each way a unit can fail, and that no request, however malformed, reaches a
// unit or stops the exporter answering; and, in-process, its label values.
#include "exporter/exposition.h"
#include "tests/support/loopback.h"
#include "tests/support/scripted_unit.h"
#include "tests/support/server_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/wait_for.h"

#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> ExporterCommand(const std::vector<std::string>& options) {
    std::vector<std::string> command = {KORRIN_EXPORTER_PATH, "--listen", "127.0.0.1:0"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
}

// The same, from a shell that first runs the line, its word as "$a".
std::vector<std::string> ShellExporterCommand(const std::string& line, const std::string& word,
                                              const std::vector<std::string>& options) {
    std::vector<std::string> command = {"/bin/sh", "-c", "a=$1; shift; " + line + " && exec \"$@\"", "sh", word};
    for (const std::string& part : ExporterCommand(options))
        command.push_back(part);
    return command;
}

class ExporterProcess : public ServerProcess {
public:
    explicit ExporterProcess(const std::vector<std::string>& options = {}) : ServerProcess(ExporterCommand(options)) {}
    // Its standard error into the file at log.
    ExporterProcess(const std::vector<std::string>& options, const std::string& log)
        : ServerProcess(ShellExporterCommand("exec 2>\"$a\"", log, options)) {}
    // With at most this many open files: the exporter takes fewer clients.
    ExporterProcess(const std::vector<std::string>& options, int openFiles)
        : ServerProcess(ShellExporterCommand("ulimit -n \"$a\"", std::to_string(openFiles), options)) {}
};

// A file for what the exporter logs, removed when the test ends.
class LogFile {
public:
    LogFile() {
        char path[] = "/tmp/korrin-exporter-log-XXXXXX";
        ::close(::mkstemp(path));
        path_ = path;
    }
    ~LogFile() { ::unlink(path_.c_str()); }
    const std::string& Path() const { return path_; }
    std::string Text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

int Connect(const std::string& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the peer sends until it closes, or until the deadline.
std::string ReadUntilClosed(int fd, std::chrono::seconds within = std::chrono::seconds(30)) {
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + within;
    char chunk[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1)
            break;
        ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
        if (count <= 0)
            break;
        received.append(chunk, static_cast<std::size_t>(count));
    }
    return received;
}

// Sends the bytes as they are, and gives back all the exporter answers
// before it closes the connection.
std::string Exchange(const std::string& port, const std::string& bytes,
                     std::chrono::seconds within = std::chrono::seconds(30)) {
    int fd = Connect(port);
    if (fd < 0)
        return "(no connection)";
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer = ReadUntilClosed(fd, within);
    ::close(fd);
    return answer;
}

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::string head;
    std::string body;
};

HttpAnswer Parse(const std::string& answer) {
    HttpAnswer parsed;
    std::size_t end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return parsed;
    parsed.status = std::stoi(answer.substr(9, 3));
    parsed.head = answer.substr(0, end);
    parsed.body = answer.substr(end + 4);
    return parsed;
}

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Each answer in what came back, in order, as Beast reads a response; one
// that does not read whole ends the list with a status of 0.
std::vector<Response> ParseEach(const std::string& bytes) {
    std::vector<Response> answers;
    boost::asio::const_buffer rest(bytes.data(), bytes.size());
    while (rest.size() > 0) {
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        boost::system::error_code error;
        while (!parser.is_done() && !error && rest.size() > 0)
            rest += parser.put(rest, error);
        answers.push_back(parser.is_done() ? parser.release() : Response(boost::beast::http::status::unknown, 11));
        if (!parser.is_done())
            break;
    }
    return answers;
}

// Whether the peer has closed the connection, rather than gone quiet.
bool Closed(int fd) {
    char byte;
    ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

HttpAnswer Get(const std::string& port, const std::string& target, const std::string& headers = "",
               std::chrono::seconds within = std::chrono::seconds(30)) {
    return Parse(Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                    "Connection: close\r\n\r\n",
                          within));
}

// A listening socket that is never accepted on: whether anything has
// connected to it shows whether the exporter reached for the unit.
class Bystander {
public:
    Bystander() {
        std::uint16_t port = 0;
        fd_ = ListenOnLoopback(port);
        port_ = std::to_string(port);
    }
    ~Bystander() { ::close(fd_); }
    const std::string& Port() const { return port_; }
    bool Contacted() const {
        pollfd pending{fd_, POLLIN, 0};
        return ::poll(&pending, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    std::string port_;
};

// A port nothing listens on: one the system handed out and took back.
std::string ClosedPort() {
    Bystander taken;
    return taken.Port();
}

// The value of one sample in an exposition, or "" when it is not there.
std::string Sample(const std::string& body, const std::string& name) {
    std::size_t at = body.find("\n" + name + " ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    return body.substr(at, body.find('\n', at) - at);
}

// What the exporter counts of itself.
std::string Counted(const std::string& port, const std::string& name) { return Sample(Get(port, "/metrics").body, name); }

TEST(ExporterTest, AProbeAnswersWithWhatTheUnitReports) {
    SimulatorProcess unit({});
    ASSERT_FALSE(unit.Port().empty());
    // Pulse mode on, DO2 on, and a start-stop measurement run and stopped,
    // so that the count stays as it is; then what the unit itself reports.
    ASSERT_EQ(unit.Ask({0xF4, 0x01}, 2).size(), 2u);
    ASSERT_EQ(unit.Ask({0xF0, 0x02}, 2).size(), 2u);
    ASSERT_EQ(unit.Ask({0xF6, 0x01, 0x00}, 3).size(), 3u);
    ASSERT_EQ(unit.Ask({0xF7, 0x01}, 2).size(), 2u);
    std::vector<std::uint8_t> count;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do
        count = unit.Ask({0xF5, 0x04}, 5);
    while (count.size() == 5 && count[4] == 0 && count[3] == 0 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(unit.Ask({0xF7, 0x02}, 2).size(), 2u);
    count = unit.Ask({0xF5, 0x04}, 5);
    ASSERT_EQ(count.size(), 5u);
    ExporterProcess exporter;
    ASSERT_FALSE(exporter.Port().empty());

    HttpAnswer answer = Get(exporter.Port(), "/probe?target=127.0.0.1%3A" + unit.Port());
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"), std::string::npos);
    const std::string& body = answer.body;
    EXPECT_NE(body.find("# HELP korrin_unit_info The unit's model name and unit ID (0 to F); the value is always 1.\n"
                        "# TYPE korrin_unit_info gauge\n"
                        "korrin_unit_info{model=\"KV-10\",unit_id=\"1\"} 1\n"),
              std::string::npos)
        << body;
    // The simulated unit's inputs follow its pulses: only their form is sure.
    EXPECT_TRUE(std::regex_search(body, std::regex("\nkorrin_digital_input\\{input=\"DI1\"\\} [01]\n"
                                                   "korrin_digital_input\\{input=\"DI2\"\\} [01]\n"
                                                   "korrin_digital_input\\{input=\"DI3\"\\} [01]\n")));
    for (const char* line : {"korrin_digital_output{output=\"DO1\"} 0", "korrin_digital_output{output=\"DO2\"} 1",
                             "korrin_digital_output{output=\"DO3\"} 0", "korrin_pulse_mode 1",
                             "korrin_measurement_time_seconds 0", "korrin_measurement_mode{mode=\"gate\"} 0",
                             "korrin_measurement_mode{mode=\"start_stop\"} 1", "korrin_continuous_measurement 0",
                             "korrin_pulse_overflow 0"})
        EXPECT_NE(body.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n" << body;
    EXPECT_EQ(body.find("korrin_digital_input{input=\"DI4\"}"), std::string::npos) << "KV-10 has three inputs";
    // The stopped measurement's count stays: what the unit said before is
    // what the probe read.
    unsigned counted = (count[1] << 12) | (count[2] << 8) | (count[3] << 4) | count[4];
    EXPECT_EQ(Sample(body, "korrin_pulses"), std::to_string(counted));
    EXPECT_TRUE(std::regex_search(body, std::regex("\nkorrin_probe_duration_seconds [0-9.e-]+\n")));

    // HEAD answers the same head, without the body.
    HttpAnswer head = Parse(Exchange(exporter.Port(), "HEAD /probe?target=127.0.0.1:" + unit.Port() +
                                                          " HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(Counted(exporter.Port(), "korrin_exporter_probes_total"), "2");
}

TEST(ExporterTest, AModelWithoutPulseModeReportsItsInputsOnly) {
    ScriptedUnit unit(Fault::None, 1); // KV-11
    ExporterProcess exporter;
    HttpAnswer answer = Get(exporter.Port(), "/probe?target=" + unit.Address());
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find("korrin_unit_info{model=\"KV-11\""), std::string::npos);
    EXPECT_NE(answer.body.find("korrin_digital_input{input=\"DI5\"}"), std::string::npos);
    for (const char* absent : {"korrin_digital_output", "korrin_pulse_mode", "korrin_pulses", "korrin_pulse_overflow",
                               "korrin_measurement_time_seconds", "korrin_measurement_mode"})
        EXPECT_EQ(answer.body.find(absent), std::string::npos) << absent;
    EXPECT_EQ(unit.Requests(), std::vector<std::string>{"55 55"});
}

// The identification goes alone: whatever answers it as no unit would is
// sent nothing more. What the model has then goes in one round trip, and
// the continuous measurement, asked in start-stop only, in one more. A
// round trip left unanswered is named by all its requests.
struct RoundTrip {
    const char* asked;    // every byte the exporter sends before it has a reply
    const char* answered; // the unit's replies to them; "" for none
};

struct ProbeConversation {
    const char* name;
    std::vector<RoundTrip> roundTrips;
    int status;
    const char* said; // in the body
};

class ExporterConversationTest : public ::testing::TestWithParam<ProbeConversation> {};

TEST_P(ExporterConversationTest, GoesInAsFewRoundTripsAsTheRepliesAllow) {
    const ProbeConversation& row = GetParam();
    ScriptedUnit unit;
    ExporterProcess exporter({"--timeout", "2"});
    auto answer = std::async(std::launch::async, [&] { return Get(exporter.Port(), "/probe?target=" + unit.Address()); });
    ASSERT_TRUE(unit.Accept());
    for (const RoundTrip& trip : row.roundTrips) {
        const Bytes asked = FromHex(trip.asked);
        EXPECT_EQ(HexBytes(unit.Receive(asked.size())), trip.asked);
        if (*trip.answered != 0)
            unit.Send(FromHex(trip.answered));
    }
    EXPECT_EQ(HexBytes(unit.ReceiveUntilClosed()), "") << "nothing more is asked";
    HttpAnswer answered = answer.get();
    EXPECT_EQ(answered.status, row.status);
    EXPECT_NE(answered.body.find(row.said), std::string::npos) << answered.body;
}

const ProbeConversation kProbeConversations[] = {
    {"GateTime",
     {{"55 55", "8E 00"}, {"E0 00 E4 E6 F5 04", "E0 02 E4 01 E6 21 00 F5 00 00 01 02"}},
     200,
     "\nkorrin_pulses 18\n"},
    {"StartStop",
     {{"55 55", "8E 00"}, {"E0 00 E4 E6 F5 04", "E0 02 E4 01 E6 01 00 F5 00 00 01 02"}, {"E7", "E7 00"}},
     200,
     "\nkorrin_continuous_measurement 0\n"},
    {"EchoService", {{"55 55", "55 55"}}, 502, "the unit echoed the request"},
    {"SilentAfterTheIdentification",
     {{"55 55", "8E 00"}, {"E0 00 E4 E6 F5 04", ""}},
     504,
     ": no reply to requests E0 00, E4, E6, F5 04 within the time-out\n"},
};

INSTANTIATE_TEST_SUITE_P(Conversations, ExporterConversationTest, ::testing::ValuesIn(kProbeConversations),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed probe never answers 200: Prometheus then shows the unit as down.
struct FailingUnit {
    const char* name;
    Fault misbehaviour;
    int modelCode;
    int status;
    const char* said; // in the one-line body
    const char* reason; // as /metrics counts it
};

class ExporterFailingUnitTest : public ::testing::TestWithParam<FailingUnit> {};

TEST_P(ExporterFailingUnitTest, AnswersWithTheStatusThatSaysWhy) {
    const FailingUnit& row = GetParam();
    ScriptedUnit unit(row.misbehaviour, row.modelCode);
    ExporterProcess exporter({"--timeout", "1"});
    HttpAnswer answer = Get(exporter.Port(), "/probe?target=" + unit.Address());
    EXPECT_EQ(answer.status, row.status);
    EXPECT_TRUE(std::regex_match(answer.body, std::regex(unit.Address() + ": .*" + row.said + ".*\n"))) << answer.body;
    EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), '\n'), 1);
    EXPECT_EQ(Counted(exporter.Port(), std::string("korrin_exporter_probe_failures_total{reason=\"") + row.reason + "\"}"),
              "1");
}

const FailingUnit kFailingUnits[] = {
    {"CountDigitAboveF", Fault::CountDigitsFF, 0, 502, "a count digit is above 0F", "bad_reply"},
    {"AnotherRequestsReply", Fault::WrongReplyToCount, 0, 502, "not its reply", "bad_reply"},
    {"EveryReplyTwice", Fault::EveryReplyTwice, 0, 502, "out of step", "bad_reply"},
    {"ModelCode7", Fault::None, 7, 502, "model code 7", "bad_reply"},
    {"NeverAccepts", Fault::NeverAccepts, 0, 504, "time-out", "timeout"},
    {"TooSlow", Fault::OneByteEveryHalfSecond, 0, 504, "time-out", "timeout"},
};

INSTANTIATE_TEST_SUITE_P(Units, ExporterFailingUnitTest, ::testing::ValuesIn(kFailingUnits),
                         [](const auto& info) { return std::string(info.param.name); });

// A service on 127.0.0.1 that is not a unit: it greets each connection, and
// answers whatever comes, as sshd does. One connection at a time.
class ForeignService {
public:
    ForeignService(std::string greeting, std::string reply) : greeting_(std::move(greeting)), reply_(std::move(reply)) {
        listener_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ForeignService() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    // Waits for fd to have something to read, looking at stop_ meanwhile.
    bool Readable(int fd) {
        pollfd waiting{fd, POLLIN, 0};
        while (!stop_)
            if (::poll(&waiting, 1, 50) == 1)
                return true;
        return false;
    }
    void Serve() {
        while (Readable(listener_)) {
            int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // In one piece, as a real greeting comes.
            ::send(connection, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
            char chunk[256];
            while (Readable(connection) && ::recv(connection, chunk, sizeof chunk, 0) > 0)
                ::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    }

    std::string greeting_, reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Another service's bytes are not the probe's to show: its body says that a
// reply failed the checks and why, and only the exporter's log has the bytes.
struct ForeignServiceCase {
    const char* name;
    const char* greeting;
    const char* reply;
    const char* logged; // some of the foreign bytes, as the log has them
};

class ExporterForeignServiceTest : public ::testing::TestWithParam<ForeignServiceCase> {};

TEST_P(ExporterForeignServiceTest, ItsBytesGoToTheLogNotTheBody) {
    const ForeignServiceCase& row = GetParam();
    ForeignService service(row.greeting, row.reply);
    LogFile log;
    ExporterProcess exporter({"--timeout", "10"}, log.Path());
    ASSERT_FALSE(exporter.Port().empty());
    HttpAnswer answer = Get(exporter.Port(), "/probe?target=" + service.Address());
    EXPECT_EQ(answer.status, 502);
    EXPECT_TRUE(std::regex_match(answer.body, std::regex(service.Address() + ": a reply failed the checks: .*\n")))
        << answer.body;
    EXPECT_EQ(answer.body.find(row.logged), std::string::npos) << answer.body;
    EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), '\n'), 1);
    std::string logged = log.Text();
    EXPECT_NE(logged.find("korrin-exporter: " + service.Address() + ": "), std::string::npos) << logged;
    EXPECT_NE(logged.find(row.logged), std::string::npos) << logged;
    EXPECT_EQ(Counted(exporter.Port(), "korrin_exporter_probe_failures_total{reason=\"bad_reply\"}"), "1");
}

const ForeignServiceCase kForeignServices[] = {
    // "-2.0"
    {"SshGreeting", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n", "", "2D 32 2E 30"},
    // "otoc", after the two bytes read as the identification
    {"SshRefusingWhatCame", "", "Protocol mismatch.\n", "6F 74 6F 63"},
};

INSTANTIATE_TEST_SUITE_P(Services, ExporterForeignServiceTest, ::testing::ValuesIn(kForeignServices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExporterTest, AUnitThatRefusesIsUnavailable) {
    ExporterProcess exporter;
    std::string target = "127.0.0.1:" + ClosedPort();
    HttpAnswer answer = Get(exporter.Port(), "/probe?target=" + target);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, target + ": connection refused\n");
    EXPECT_EQ(Counted(exporter.Port(), "korrin_exporter_probe_failures_total{reason=\"unreachable\"}"), "1");
}

// Prometheus says how long it waits; the probe ends half a second before,
// however long --timeout allows.
TEST(ExporterTest, TheScrapeTimeOutBoundsTheProbe) {
    ScriptedUnit unit(Fault::NeverAccepts);
    ExporterProcess exporter({"--timeout", "120"});
    HttpAnswer answer = Get(exporter.Port(), "/probe?target=" + unit.Address(),
                            "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n", std::chrono::seconds(60));
    EXPECT_EQ(answer.status, 504);
}

struct TimedAnswer {
    HttpAnswer answer;
    double seconds = 0; // from sending the request to the end of the answer
};

TimedAnswer TimedGet(const std::string& port, const std::string& target, const std::string& headers) {
    auto start = std::chrono::steady_clock::now();
    HttpAnswer answer = Get(port, target, headers, std::chrono::seconds(60));
    return {answer, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

std::string ScrapeTimeout(const char* seconds) {
    return *seconds == 0 ? "" : std::string("X-Prometheus-Scrape-Timeout-Seconds: ") + seconds + "\r\n";
}

double ProbeSeconds(const HttpAnswer& answer) {
    std::string value = Sample(answer.body, "korrin_probe_duration_seconds");
    return value.empty() ? -1 : std::stod(value);
}

std::string WithoutDuration(const std::string& body) {
    return std::regex_replace(body, std::regex("\nkorrin_probe_duration_seconds [^\n]*\n"), "\n");
}

// Two scrapes of one unit at once make one conversation with it, yet each
// keeps its own deadline and duration: the second waits for the first's
// conversation, which goes on as long as either waits.
struct JoinedProbes {
    const char* name;
    const char* firstTimeout;  // Prometheus's scrape time-out; "" for none
    const char* secondTimeout;
    const char* joinAfter;     // the request the unit has had when the second comes
    int firstStatus;
    int secondStatus;
};

class ExporterJoinedProbesTest : public ::testing::TestWithParam<JoinedProbes> {};

TEST_P(ExporterJoinedProbesTest, EachIsAnsweredByItsOwnDeadline) {
    const JoinedProbes& row = GetParam();
    // A reply byte every half second: the conversation takes seven seconds.
    ScriptedUnit unit(Fault::OneByteEveryHalfSecond);
    ExporterProcess exporter({"--timeout", "60"});
    std::string target = "/probe?target=" + unit.Address();
    auto first = std::async(std::launch::async,
                            [&] { return TimedGet(exporter.Port(), target, ScrapeTimeout(row.firstTimeout)); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto asked = [&] {
        std::vector<std::string> requests = unit.Requests();
        return std::find(requests.begin(), requests.end(), row.joinAfter) != requests.end();
    };
    while (!asked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(asked());
    auto second = std::async(std::launch::async,
                             [&] { return TimedGet(exporter.Port(), target, ScrapeTimeout(row.secondTimeout)); });
    TimedAnswer answers[] = {first.get(), second.get()};
    const int statuses[] = {row.firstStatus, row.secondStatus};
    for (int i = 0; i < 2; ++i) {
        const TimedAnswer& timed = answers[i];
        EXPECT_EQ(timed.answer.status, statuses[i]) << i << ": " << timed.answer.body;
        if (statuses[i] == 504) {
            // By its own deadline, well before the unit has said all.
            EXPECT_LT(timed.seconds, 5) << i;
            EXPECT_NE(timed.answer.body.find("time-out"), std::string::npos) << timed.answer.body;
        } else {
            // Its own duration, which began when it came.
            EXPECT_GE(ProbeSeconds(timed.answer), 0) << i;
            EXPECT_LE(ProbeSeconds(timed.answer), timed.seconds) << i;
        }
    }
    if (row.firstStatus == 200 && row.secondStatus == 200) {
        EXPECT_EQ(WithoutDuration(answers[1].answer.body), WithoutDuration(answers[0].answer.body));
        // The second came a second or more after the first.
        EXPECT_LT(ProbeSeconds(answers[1].answer), ProbeSeconds(answers[0].answer) - 0.5);
    }
    std::vector<std::string> requests = unit.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "55 55"), 1) << "one conversation";
}

const JoinedProbes kJoinedProbes[] = {
    {"BothWaitToTheEnd", "", "", "E0 00", 200, 200},
    {"TheFirstsShortTimeOutIsNotTheSeconds", "1.5", "20", "55 55", 504, 200},
    {"TheSecondsShortTimeOutIsItsOwn", "20", "1.5", "55 55", 200, 504},
};

INSTANTIATE_TEST_SUITE_P(Probes, ExporterJoinedProbesTest, ::testing::ValuesIn(kJoinedProbes),
                         [](const auto& info) { return std::string(info.param.name); });

// Each request gets its status, or is closed; either way no unit hears of it
// and the exporter goes on answering. A refused probe is still counted, with
// why it failed.
struct BadRequest {
    const char* name;
    std::string bytes;   // "{unit}" stands for the bystander's address
    int status;          // 0: closed without an answer
    const char* reason;  // the failed probe it counts as; nullptr for no probe
};

class ExporterBadRequestTest : public ::testing::TestWithParam<BadRequest> {};

std::string Request(const std::string& line, const std::string& headers = "") {
    return line + "\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
}

TEST_P(ExporterBadRequestTest, IsAnsweredOrClosedAndReachesNoUnit) {
    Bystander unit;
    // The bystander's address is on loopback but outside what may be probed.
    ExporterProcess exporter({"--allow", "127.0.0.2"});
    std::string bytes = GetParam().bytes;
    for (std::size_t at; (at = bytes.find("{unit}")) != std::string::npos;)
        bytes.replace(at, 6, "127.0.0.1:" + unit.Port());
    HttpAnswer answer = Parse(Exchange(exporter.Port(), bytes));
    EXPECT_EQ(answer.status, GetParam().status) << answer.head << "\n" << answer.body;
    if (answer.status == 405) {
        EXPECT_NE(answer.head.find("Allow: GET, HEAD"), std::string::npos);
    }
    EXPECT_FALSE(unit.Contacted());
    const char* reason = GetParam().reason;
    EXPECT_EQ(Counted(exporter.Port(), "korrin_exporter_probes_total"), reason != nullptr ? "1" : "0");
    if (reason != nullptr) {
        std::string failures = std::string("korrin_exporter_probe_failures_total{reason=\"") + reason + "\"}";
        EXPECT_EQ(Counted(exporter.Port(), failures), "1");
    }
}

const BadRequest kBadRequests[] = {
    {"UnknownPath", Request("GET /nowhere HTTP/1.1"), 404, nullptr},
    {"Post", Request("POST /probe?target={unit} HTTP/1.1", "Content-Length: 0\r\n"), 405, nullptr},
    {"Delete", Request("DELETE /metrics HTTP/1.1"), 405, nullptr},
    {"NoTarget", Request("GET /probe HTTP/1.1"), 400, "bad_target"},
    {"EmptyTarget", Request("GET /probe?target= HTTP/1.1"), 400, "bad_target"},
    {"HostName", Request("GET /probe?target=localhost:10003 HTTP/1.1"), 400, "bad_target"},
    {"ShortAddress", Request("GET /probe?target=127.1 HTTP/1.1"), 400, "bad_target"},
    {"Ipv6", Request("GET /probe?target=[::1]:10003 HTTP/1.1"), 400, "bad_target"},
    {"PortZero", Request("GET /probe?target=127.0.0.1:0 HTTP/1.1"), 400, "bad_target"},
    {"PortTooHigh", Request("GET /probe?target=127.0.0.1:65536 HTTP/1.1"), 400, "bad_target"},
    {"BrokenEscape", Request("GET /probe?target=127.0.0.1%3 HTTP/1.1"), 400, "bad_target"},
    {"ControlCharacter", Request("GET /probe?target=127.0.0.1%0A HTTP/1.1"), 400, "bad_target"},
    {"TargetTwice", Request("GET /probe?target={unit}&target={unit} HTTP/1.1"), 400, "bad_target"},
    {"OutsideAllowed", Request("GET /probe?target={unit} HTTP/1.1"), 403, "forbidden"},
    {"NotAPath", Request("GET http://127.0.0.1/probe?target={unit} HTTP/1.1"), 400, nullptr},
    {"HugeHeader", Request("GET /probe?target={unit} HTTP/1.1", "X-Filler: " + std::string(9000, 'x') + "\r\n"), 431,
     nullptr},
    {"HugeRequestLine", Request("GET /probe?target={unit}&x=" + std::string(100000, 'x') + " HTTP/1.1"), 431, nullptr},
    {"HugeBody", Request("GET /probe?target={unit} HTTP/1.1", "Content-Length: 5000\r\n") + std::string(5000, 'x'),
     413, nullptr},
    {"NotHttp", std::string("\x00\x01\x02\x03garbage\r\n\r\n", 15), 400, nullptr},
    // The start of a TLS handshake: a client that took the exporter for HTTPS.
    {"TlsHandshake", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(64, '\x5a'), 400,
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Requests, ExporterBadRequestTest, ::testing::ValuesIn(kBadRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// How a connection's requests are framed decides what is answered and
// whether the connection stays: a body the server cannot frame is refused
// and the connection closed, so that no part of it is taken for another
// request; an HTTP/1.0 client is told when its connection stays.
struct Framing {
    const char* name;
    std::string bytes;          // sent at once; a second request follows the first
    std::vector<int> statuses;  // answered before the connection closes
    const char* connection;     // the first answer's Connection header; "" for none
};

class ExporterFramingTest : public ::testing::TestWithParam<Framing> {};

TEST_P(ExporterFramingTest, AnswersAsFramedThenCloses) {
    ExporterProcess exporter;
    int fd = Connect(exporter.Port());
    ASSERT_GE(fd, 0);
    const std::string& bytes = GetParam().bytes;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::vector<Response> answers = ParseEach(ReadUntilClosed(fd));
    EXPECT_TRUE(Closed(fd));
    ::close(fd);
    std::vector<int> statuses;
    for (const Response& answer : answers)
        statuses.push_back(static_cast<int>(answer.result_int()));
    EXPECT_EQ(statuses, GetParam().statuses);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(std::string(answers[0][boost::beast::http::field::connection]), GetParam().connection) << answers[0];
}

// What follows a request with a body, as a body or as the next request: a
// request the server answers 404 and then closes on.
const std::string kNext = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
const std::string kMetrics = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::string Chunked(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + ("\r\n" + data + "\r\n0\r\n\r\n");
}

const Framing kFramings[] = {
    // A coding the server does not know: its body, a request, is not one.
    {"UnknownCoding", kMetrics + "Transfer-Encoding: xchunked\r\n\r\n" + kNext + kNext, {400}, "close"},
    {"CodingAfterChunked", kMetrics + "Transfer-Encoding: chunked, xchunked\r\n\r\n" + kNext + kNext, {400}, "close"},
    {"CodingBeforeChunked", kMetrics + "Transfer-Encoding: gzip, chunked\r\n\r\n" + Chunked(kNext) + kNext, {400},
     "close"},
    {"CodingOverLength",
     kMetrics + "Transfer-Encoding: xchunked\r\nContent-Length: " + std::to_string(kNext.size()) + "\r\n\r\n" +
         kNext + kNext,
     {400}, "close"},
    {"LengthAndChunked",
     kMetrics + "Content-Length: " + std::to_string(kNext.size()) + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
         Chunked(kNext) + kNext,
     {400}, "close"},
    {"ChunkedAndLength",
     kMetrics + "Transfer-Encoding: chunked\r\nContent-Length: " + std::to_string(kNext.size()) + "\r\n\r\n" +
         Chunked(kNext) + kNext,
     {400}, "close"},
    {"ChunkedFromHttp10", "GET /metrics HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(kNext) + kNext,
     {400}, "close"},
    // A chunked body is read whole, and the request after it answered.
    {"Chunked", kMetrics + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(kNext) + kNext, {200, 404}, ""},
    // A connection stays after an answer when the client's version and
    // Connection header ask for it, and the answer says so.
    {"Http10", "GET /metrics HTTP/1.0\r\n\r\n" + kNext, {200}, "close"},
    {"Http10KeepAlive", "GET /metrics HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + kNext, {200, 404},
     "keep-alive"},
    {"Http11", kMetrics + "\r\n" + kNext, {200, 404}, ""},
    {"Http11Close", kMetrics + "Connection: close\r\n\r\n" + kNext, {200}, "close"},
};

INSTANTIATE_TEST_SUITE_P(Requests, ExporterFramingTest, ::testing::ValuesIn(kFramings),
                         [](const auto& info) { return std::string(info.param.name); });

int OpenDescriptors(int pid) {
    int count = 0;
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (folder != nullptr && ::readdir(folder) != nullptr)
        ++count;
    if (folder != nullptr)
        ::closedir(folder);
    return count;
}

// Clients that connect and say nothing, or half a request, take no more than
// their share: a new client is still answered, and the exporter holds no
// more connections than it takes.
TEST(ExporterTest, IdleAndHalfOpenClientsDoNotStopIt) {
    ExporterProcess exporter;
    std::vector<int> idle;
    int halfOpen = Connect(exporter.Port());
    ASSERT_GE(halfOpen, 0);
    ::send(halfOpen, "GET /metr", 9, MSG_NOSIGNAL);
    for (int i = 0; i < 600; ++i) {
        int fd = Connect(exporter.Port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    HttpAnswer answer = Get(exporter.Port(), "/metrics");
    EXPECT_LE(OpenDescriptors(exporter.Pid()), 512 + 32);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(Sample(answer.body, "korrin_exporter_http_connections_closed_for_room_total"), "0");
    // The half-open client waited longest: it was the first to make room,
    // and is told why; the idle ones were closed plainly.
    std::vector<Response> turnedAway = ParseEach(ReadUntilClosed(halfOpen));
    ASSERT_EQ(turnedAway.size(), 1u);
    EXPECT_EQ(turnedAway[0].result_int(), 503u);
    EXPECT_EQ(std::string(turnedAway[0][boost::beast::http::field::retry_after]), "1");
    EXPECT_EQ(ReadUntilClosed(idle.front()), "");
    EXPECT_TRUE(Closed(idle.front()));
    for (int fd : idle)
        ::close(fd);
    ::close(halfOpen);
}

// A client that starts its next request and goes quiet is closed without
// an answer once its 30 s for the whole request are up, and not before.
TEST(ExporterTest, AClientThatGoesQuietIsClosedWhenItsRequestTimeIsUp) {
    ExporterProcess exporter;
    int fd = Connect(exporter.Port());
    ASSERT_GE(fd, 0);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    ASSERT_TRUE(WaitFor([&] {
        char chunk[4096];
        ssize_t count = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (count > 0)
            answer.append(chunk, static_cast<std::size_t>(count));
        std::vector<Response> answers = ParseEach(answer);
        return answers.size() == 1 && answers[0].result_int() == 200;
    }));
    auto started = std::chrono::steady_clock::now();
    ::send(fd, "GET /metr", 9, MSG_NOSIGNAL);
    EXPECT_EQ(ReadUntilClosed(fd, std::chrono::seconds(90)), "");
    EXPECT_TRUE(Closed(fd));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(29));
    ::close(fd);
}

// When every place has a request under way, a new client is told that
// there is no room and when to come back, and is counted as refused.
TEST(ExporterTest, ANewClientFindingNoRoomIsToldToComeBack) {
    // With 48 open files the exporter takes (48 - 32) / 2 = 8 clients.
    constexpr int kPlaces = 8;
    ExporterProcess exporter({"--timeout", "60"}, 48);
    std::vector<std::unique_ptr<Bystander>> units;
    std::vector<int> probing;
    for (int i = 0; i < kPlaces; ++i) {
        units.push_back(std::make_unique<Bystander>());
        int fd = Connect(exporter.Port());
        ASSERT_GE(fd, 0);
        std::string probe = Request("GET /probe?target=127.0.0.1:" + units.back()->Port() + " HTTP/1.1");
        ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
        probing.push_back(fd);
    }
    // A unit that has been reached has a probe under way.
    ASSERT_TRUE(WaitFor([&] {
        return std::all_of(units.begin(), units.end(), [](const auto& unit) { return unit->Contacted(); });
    }));
    std::vector<Response> refused = ParseEach(Exchange(exporter.Port(), Request("GET /metrics HTTP/1.1")));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].result_int(), 503u);
    EXPECT_EQ(std::string(refused[0][boost::beast::http::field::retry_after]), "1");
    const std::string& why = refused[0].body();
    EXPECT_NE(why.find("no room"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), why.size() - 1) << "one line";
    // A client that leaves frees its place for the next.
    ::close(probing.back());
    probing.pop_back();
    HttpAnswer metrics;
    EXPECT_TRUE(WaitFor([&] { return (metrics = Get(exporter.Port(), "/metrics")).status == 200; }));
    EXPECT_NE(Sample(metrics.body, "korrin_exporter_http_connections_refused_total"), "0");
    EXPECT_EQ(Sample(metrics.body, "korrin_exporter_http_connections_closed_for_room_total"), "0");
    for (int fd : probing)
        ::close(fd);
}

// The front page's example probe names a unit the exporter may probe.
TEST(ExporterTest, ItsFrontPageExampleIsAnAllowedUnit) {
    const struct {
        std::vector<std::string> options;
        const char* example;
    } rows[] = {
        {{}, "/probe?target=127.0.0.1:10003"},
        {{"--allow", "127.0.0.9"}, "/probe?target=127.0.0.9:10003"},
        {{"--allow", "127.1.0.0/16", "--allow", "127.0.0.0/8"}, "/probe?target=127.1.0.1:10003"},
        {{"--allow", "127.0.0.5:21000", "--allow", "127.0.0.0/8"}, "/probe?target=127.0.0.5:21000"},
    };
    for (const auto& row : rows) {
        ExporterProcess exporter(row.options);
        std::string page = Get(exporter.Port(), "/").body;
        EXPECT_NE(page.find(std::string("<a href=\"") + row.example + "\">"), std::string::npos) << page;
    }
}

// --allow names networks each on a port: a probe of any other port, even of
// an allowed address, answers 403 and connects to nothing. The bystander
// listens where the refused probes point, to show that none reached it.
TEST(ExporterTest, ItsAllowListGoesByPort) {
    SimulatorProcess unit({});
    ASSERT_FALSE(unit.Port().empty());
    Bystander bystander;
    const struct {
        std::vector<std::string> allowed; // "{unit}" and "{bystander}" stand for their ports
        const char* target;
        int status;
    } rows[] = {
        {{"127.0.0.1:{unit}"}, "127.0.0.1:{unit}", 200},
        {{"127.0.0.0/8:{unit}"}, "127.0.0.1:{unit}", 200},
        {{"127.0.0.0/8:{unit}"}, "127.0.0.1:{bystander}", 403},
        {{"127.0.0.1:{unit}"}, "127.0.0.1:{bystander}", 403},
        {{"127.0.0.1"}, "127.0.0.1:{bystander}", 403}, // the unit port alone
        // The address on one entry and the port on another: not both on one.
        {{"127.0.0.2:{bystander}", "127.0.0.1:{unit}"}, "127.0.0.1:{unit}", 200},
        {{"127.0.0.2:{bystander}", "127.0.0.1:{unit}"}, "127.0.0.1:{bystander}", 403},
    };
    auto filled = [&](std::string text) {
        for (const auto& [name, port] : {std::pair{"{unit}", unit.Port()}, std::pair{"{bystander}", bystander.Port()}})
            for (std::size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, std::string(name).size(), port);
        return text;
    };
    for (const auto& row : rows) {
        std::vector<std::string> options;
        for (const std::string& allowed : row.allowed)
            options.insert(options.end(), {"--allow", filled(allowed)});
        ExporterProcess exporter(options);
        ASSERT_FALSE(exporter.Port().empty());
        const std::string target = filled(row.target);
        HttpAnswer answer = Get(exporter.Port(), "/probe?target=" + target);
        EXPECT_EQ(answer.status, row.status) << target << ": " << answer.body;
        if (row.status == 403) {
            EXPECT_EQ(answer.body, target + ": not an address and port this exporter may probe (see --allow)\n");
            EXPECT_EQ(Counted(exporter.Port(), "korrin_exporter_probe_failures_total{reason=\"forbidden\"}"), "1");
        } else {
            EXPECT_NE(answer.body.find("\nkorrin_unit_info{model=\"KV-10\""), std::string::npos) << answer.body;
        }
        EXPECT_FALSE(bystander.Contacted()) << target;
    }
}

// The standard process series, as every exporter's /metrics has them, tell
// this process's own figures.
TEST(ExporterTest, ItsProcessSeriesDescribeItself) {
    const double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ExporterProcess exporter(std::vector<std::string>{});
    std::string body = Get(exporter.Port(), "/metrics").body;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto value = [&](const char* name) {
        std::string text = Sample(body, name);
        EXPECT_NE(text, "") << name;
        return text.empty() ? -1 : std::stod(text);
    };
    EXPECT_GE(value("process_start_time_seconds"), started - 1);
    EXPECT_LE(value("process_start_time_seconds"), now);
    EXPECT_GE(value("process_cpu_seconds_total"), 0);
    EXPECT_GT(value("process_resident_memory_bytes"), 1 << 20);
    EXPECT_GE(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
    // The listener, the client's connection, the standard three: a handful,
    // counted while the answer was made; the directory read counts itself.
    EXPECT_NEAR(value("process_open_fds"), OpenDescriptors(exporter.Pid()), 2);
    EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
}

// Clients that send a probe and leave free their places at once, however
// long the unit keeps the probe waiting: more of them than the exporter
// takes in at once do not stop it answering. A conversation that another
// probe waits for goes on for that one.
TEST(ExporterTest, ClientsThatLeaveMidProbeFreeTheirPlaces) {
    ScriptedUnit unit(Fault::NeverAccepts);
    ExporterProcess exporter({"--timeout", "60"});
    std::string target = "/probe?target=" + unit.Address();
    auto staying = std::async(std::launch::async, [&] {
        return Get(exporter.Port(), target, ScrapeTimeout("12"), std::chrono::seconds(60));
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Counted(exporter.Port(), "korrin_exporter_probes_in_flight") != "1" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string probe = Request("GET " + target + " HTTP/1.1");
    for (int i = 0; i < 520; ++i) {
        int fd = Connect(exporter.Port());
        ASSERT_GE(fd, 0);
        ::send(fd, probe.data(), probe.size(), MSG_NOSIGNAL);
        ::close(fd);
    }
    // Well before the probes' time-out of a minute, and the staying one's.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    HttpAnswer metrics;
    do
        metrics = Get(exporter.Port(), "/metrics", "", std::chrono::seconds(5));
    while ((metrics.status != 200 || Sample(metrics.body, "korrin_exporter_http_connections") != "2") &&
           std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(Sample(metrics.body, "korrin_exporter_http_connections"), "2") << "the staying client and this one";
    EXPECT_EQ(Sample(metrics.body, "korrin_exporter_probes_in_flight"), "1");
    HttpAnswer stayed = staying.get();
    EXPECT_EQ(stayed.status, 504) << stayed.body;
    EXPECT_EQ(Counted(exporter.Port(), "korrin_exporter_probes_in_flight"), "0");
}

// The three characters the text format escapes in a label's value, and
// nothing else: a value is read back as it was.
TEST(ExporterTest, LabelValuesAreEscaped) {
    struct Case {
        const char* value;
        const char* written;
    };
    const Case cases[] = {
        {"DI1", "DI1"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"say \"on\"", "say \\\"on\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"}, // a backslash and an n, not a new line
        {"tab\there, 0.5 {x}", "tab\there, 0.5 {x}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelValue(c.value), c.written) << c.value;
}

TEST(ExporterTest, ItsCommandLine) {
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* said; // on stderr
    };
    const Case cases[] = {
        {{"--listen", "127.0.0.1"}, 2, "give the port"},
        {{"--allow", "127.0.0.1/8"}, 2, "did you mean 127.0.0.0/8"},
        {{"--allow", "somewhere"}, 2, "not an IPv4 network"},
        {{"--allow", "127.0.0.1:0"}, 2, "127.0.0.1:0: the port is a whole number from 1 to 65535"},
        {{"--timeout", "0"}, 2, "seconds from 0.1 to 300"},
        {{"--unknown"}, 2, "--unknown"},
        // Refused before it listens: other hosts would reach this one's own
        // loopback services through it.
        {{"--listen", "0.0.0.0:0"}, 2, "--listen 0.0.0.0:0 answers other hosts; name the networks"},
    };
    for (const Case& c : cases) {
        std::string command = KORRIN_EXPORTER_PATH;
        for (const std::string& option : c.options)
            command += " '" + option + "'";
        FILE* run = ::popen((command + " 2>&1").c_str(), "r");
        std::string said;
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, run) != nullptr)
            said += chunk;
        int status = ::pclose(run);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << command;
        EXPECT_NE(said.find(c.said), std::string::npos) << command << ": " << said;
    }
    // Allowing every network is taken, with a warning.
    LogFile log;
    {
        ExporterProcess everywhere({"--allow", "0.0.0.0/0"}, log.Path());
        EXPECT_FALSE(everywhere.Port().empty());
    }
    EXPECT_NE(log.Text().find("warning: --allow 0.0.0.0/0 lets whoever reaches the exporter probe port 10003 of any "
                              "host"),
              std::string::npos);
    // A port that is taken: said, and status 1.
    ExporterProcess first;
    ASSERT_FALSE(first.Port().empty());
    ServerProcess second({KORRIN_EXPORTER_PATH, "--listen", "127.0.0.1:" + first.Port()});
    EXPECT_TRUE(second.Port().empty());
    EXPECT_EQ(second.Stop(), 1);
}

} // namespace
