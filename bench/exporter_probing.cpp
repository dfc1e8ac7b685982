// korrin-exporter probed as Prometheus probes it: the 1,000 units of one
// korrin-sim --units, each every 5 s over 50 keep-alive connections. Failed
// probes, probe durations, the exporter's CPU time per probe beside the bare
// request sequence of a probe on a raw blocking socket, and its memory.
#include "bench/benchmarks.h"
#include "bench/process_usage.h"
#include "bench/statistics.h"
#include "net/asio.h"
#include "protocol/framing.h"
#include "tests/support/http_client.h"
#include "tests/support/loopback.h"
#include "tests/support/server_process.h"
#include "tests/support/simulator_process.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kUnits = 1000;
constexpr int kConnections = 50;
constexpr auto kInterval = std::chrono::seconds(5);
// One interval of probes before the measured run, so that every unit has
// been probed once and the exporter has grown to its working size.
constexpr int kWarmUpRounds = 1;
constexpr int kRounds = 12; // 60 s
constexpr int kHttpRounds = 4;
constexpr int kBareProbes = 5000;
// Prometheus counts a scrape answered after its time-out as failed; a
// connection that has not answered by twice that is given up.
constexpr auto kScrapeTimeout = std::chrono::seconds(5);
constexpr auto kGiveUpAfter = 2 * kScrapeTimeout;

// The requests a probe sends to the simulated units, as exporter/unit_reading.cpp
// asks a KV-10 whose measurement time is a gate time: the bare sequence
// sends these. The benchmark checks that a probe reports that model and
// measurement, so that the two stay the same conversation.
constexpr CommandSlot kProbeRequests[] = {CommandSlot::CheckIdentification, CommandSlot::CheckOutputState,
                                          CommandSlot::CheckPulseMode, CommandSlot::CheckSetting,
                                          CommandSlot::InquireCount};

double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A probe's request as Prometheus sends it, written out once.
std::string ProbeRequest(unsigned short exporterPort, const std::string& target) {
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(exporterPort));
    request.set(http::field::user_agent, "Prometheus/2.45.0");
    request.set(http::field::accept, "text/plain;version=0.0.4;q=0.5,*/*;q=0.1");
    request.set(http::field::accept_encoding, "gzip");
    request.set("X-Prometheus-Scrape-Timeout-Seconds", std::to_string(kScrapeTimeout.count()));
    std::ostringstream text;
    text << request;
    return text.str();
}

// What the probes due in the measured run came to.
struct Probed {
    unsigned expected = 200; // the status a probe that did not fail is answered with
    std::vector<double> seconds; // of those not failed
    int failed = 0;
    double mostBehind = 0; // how long a probe waited past its time for the one before on its connection
};

struct Due {
    Clock::time_point at;
    const std::string* request;
    bool measured;
};

// One connection's probes, in the order they come due; after one whose
// connection broke or was closed, the next opens a new one, as Prometheus
// does.
asio::awaitable<void> ProbeInTurn(unsigned short port, std::vector<Due> schedule, Probed& probed) {
    auto executor = co_await asio::this_coro::executor;
    std::optional<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
    asio::steady_timer timer(executor);
    for (const Due& due : schedule) {
        timer.expires_at(due.at);
        co_await timer.async_wait(asio::use_awaitable);
        const Clock::time_point start = Clock::now();
        boost::system::error_code error;
        if (!stream) {
            stream.emplace(executor);
            stream->expires_after(kGiveUpAfter);
            co_await stream->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                           asio::redirect_error(asio::use_awaitable, error));
        }
        http::response<http::string_body> response;
        if (!error) {
            stream->expires_after(kGiveUpAfter);
            co_await asio::async_write(*stream, asio::buffer(*due.request),
                                       asio::redirect_error(asio::use_awaitable, error));
        }
        if (!error)
            co_await http::async_read(*stream, buffer, response, asio::redirect_error(asio::use_awaitable, error));
        const bool answered =
            !error && response.result_int() == probed.expected && Clock::now() - start <= kScrapeTimeout;
        if (error || !response.keep_alive()) {
            stream.reset();
            buffer.clear();
        }
        if (!due.measured)
            continue;
        probed.mostBehind = std::max(probed.mostBehind, std::chrono::duration<double>(start - due.at).count());
        if (answered)
            probed.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        else
            ++probed.failed;
    }
}

struct Sample {
    double cpu = 0, resident = 0, harnessCpu = 0;
};

asio::awaitable<void> SampleAt(Clock::time_point at, pid_t exporter, Sample& sample) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    co_await timer.async_wait(asio::use_awaitable);
    sample = {CpuSecondsOf(exporter), ResidentMegabytesOf(exporter), ThreadCpuSeconds()};
}

// The same requests on a raw blocking socket: connect, each request written
// and its reply read, close, over the units in turn. CPU per probe; taken
// before and after the probing, as the machine's pace drifts.
double BareProbe(const SimulatorProcess& units) {
    const int first = std::stoi(units.Port());
    std::vector<Bytes> requests;
    std::size_t longest = 0;
    for (CommandSlot slot : kProbeRequests) {
        requests.push_back(RequestBytes(slot));
        longest = std::max(longest, ReplyLength(requests.back()[0]));
    }
    std::vector<std::uint8_t> reply(longest);
    const double before = ThreadCpuSeconds();
    for (int i = 0; i < kBareProbes; ++i) {
        LoopbackSocket unit = ConnectToLoopback(static_cast<std::uint16_t>(first + i % kUnits));
        for (const Bytes& request : requests) {
            SendAll(unit, request);
            const std::size_t length = ReplyLength(request[0]);
            if (recv(unit, reply.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length))
                throw std::runtime_error("a simulated unit did not answer the bare sequence");
        }
        CloseLoopback(unit);
    }
    return (ThreadCpuSeconds() - before) / kBareProbes;
}

// The probe asks what the bare sequence asks: a model with outputs and pulse
// mode, and a gate time, so that it does not ask for the continuous
// measurement.
void CheckConversation(unsigned short exporterPort, const SimulatorProcess& units) {
    HttpAnswer answer = HttpExchange(exporterPort, "GET", "/probe?target=127.0.0.1:" + units.Port());
    if (answer.status != 200 || answer.body.find("model=\"KV-10\"") == std::string::npos ||
        answer.body.find("korrin_continuous_measurement") != std::string::npos ||
        answer.body.find("\nkorrin_measurement_time_seconds 0\n") != std::string::npos)
        throw std::runtime_error("the simulated unit is not the KV-10 with a gate time the bare sequence asks as");
}

// Each request due once an interval, request i at i / size of the way
// through it, on connection i % kConnections; what came of the probes due
// after the warm-up, and the samples at the measured run's start and end.
Probed ProbeEvery(unsigned short port, pid_t exporter, const std::vector<std::string>& requests, unsigned expected,
                  int rounds, Sample& from, Sample& to) {
    asio::io_context io(1);
    const Clock::time_point begin = Clock::now() + std::chrono::milliseconds(100);
    const Clock::time_point measuredFrom = begin + kWarmUpRounds * kInterval;
    std::vector<std::vector<Due>> schedules(kConnections);
    const auto spacing = std::chrono::duration_cast<Clock::duration>(kInterval) / requests.size();
    for (int round = 0; round < kWarmUpRounds + rounds; ++round)
        for (std::size_t i = 0; i < requests.size(); ++i)
            schedules[i % kConnections].push_back(
                {begin + round * kInterval + static_cast<long>(i) * spacing, &requests[i], round >= kWarmUpRounds});
    Probed probed;
    probed.expected = expected;
    for (std::vector<Due>& schedule : schedules)
        asio::co_spawn(io, ProbeInTurn(port, std::move(schedule), probed), asio::detached);
    asio::co_spawn(io, SampleAt(measuredFrom, exporter, from), asio::detached);
    asio::co_spawn(io, SampleAt(measuredFrom + rounds * kInterval, exporter, to), asio::detached);
    io.run();
    return probed;
}

} // namespace

void BenchExporter() {
    std::printf("korrin-exporter probing %d units of one korrin-sim --units, each every %lld s over %d connections\n",
                kUnits, static_cast<long long>(kInterval.count()), kConnections);
    SimulatorProcess units({"--units", std::to_string(kUnits)});
    ServerProcess exporter({KORRIN_EXPORTER_PATH, "--listen", "127.0.0.1:0"});
    const auto port = static_cast<unsigned short>(std::stoi(exporter.Port()));
    CheckConversation(port, units);
    const double startedWith = ResidentMegabytesOf(exporter.Pid());
    std::vector<std::string> probes;
    for (int i = 0; i < kUnits; ++i)
        probes.push_back(ProbeRequest(port, "/probe?target=127.0.0.1:" + std::to_string(std::stoi(units.Port()) + i)));
    const double bareBefore = BareProbe(units);
    Sample from, to;
    Probed probed = ProbeEvery(port, exporter.Pid(), probes, 200, kRounds, from, to);
    const double peak = PeakMegabytesOf(exporter.Pid());
    // The HTTP side alone: the same requests without a target, which the
    // exporter answers at once (400) without a unit.
    const std::vector<std::string> untargeted(kUnits, ProbeRequest(port, "/probe"));
    Sample httpFrom, httpTo;
    Probed http = ProbeEvery(port, exporter.Pid(), untargeted, 400, kHttpRounds, httpFrom, httpTo);
    exporter.Stop();
    const double bare = (bareBefore + BareProbe(units)) / 2;

    const int count = kUnits * kRounds;
    const double perProbe = (to.cpu - from.cpu) / count;
    const double httpPerProbe = (httpTo.cpu - httpFrom.cpu) / (kUnits * kHttpRounds);
    std::printf("  %d probes in %lld s: failed %d, most started behind its time %.1f ms\n", count,
                static_cast<long long>(kRounds * kInterval.count()), probed.failed, probed.mostBehind * 1e3);
    if (!probed.seconds.empty())
        std::printf("  probe duration p50 %.2f ms  p99 %.2f ms\n", Percentile(probed.seconds, 0.5) * 1e3,
                    Percentile(probed.seconds, 0.99) * 1e3);
    std::printf("  exporter CPU per probe %.1f us  bare request sequence %.1f us  ratio %.2f\n", perProbe * 1e6,
                bare * 1e6, perProbe / bare);
    std::printf("  the same requests without a target (HTTP alone, %d answered 400, failed %d): %.1f us a request\n",
                kUnits * kHttpRounds, http.failed, httpPerProbe * 1e6);
    std::printf("  the benchmark's own probing %.1f us per probe\n", (to.harnessCpu - from.harnessCpu) / count * 1e6);
    std::printf("  exporter memory: %.1f MB started, %.1f MB after the first round, %.1f MB at the end, peak %.1f MB\n",
                startedWith, from.resident, to.resident, peak);
}
