// korrin-bridge against brokers it cannot reach, each in its own way: every
// one is named in the log and on /metrics within the keep-alive, and none
// costs the bridge any CPU while it waits to try again.
#include "tests/support/http_client.h"
#include "tests/support/loopback.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/bridge/bridge_process.h"
#include "tests/support/simulator_process.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The bridge's own CPU seconds so far, user and system, from /proc.
double CpuSeconds(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // After the name in parentheses, which may hold blanks: the state, then
    // ten more fields before utime and stime.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string skipped;
    for (int field = 0; field < 11; ++field)
        fields >> skipped;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A listener that takes every connection and closes it at once, as a port
// with something else behind it may.
class ClosingServer {
public:
    ClosingServer() : listener_(ListenOnLoopback(port_)), thread_([this] { Serve(); }) {}
    ~ClosingServer() {
        stopping_ = true;
        thread_.join();
        CloseLoopback(listener_);
    }
    std::uint16_t Port() const { return port_; }

private:
    void Serve() {
        while (!stopping_)
            if (WaitReadable(listener_, 100ms))
                CloseLoopback(AcceptOne(listener_));
    }
    std::uint16_t port_ = 0;
    LoopbackSocket listener_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

using Bridge = BridgeProcess;

TEST(BridgeBrokerFaultTest, EveryWayABrokerCannotBeReachedIsNamedAndCostsNothing) {
    MosquittoBroker broker;
    TemporaryFolder folder;
    SimulatorProcess simulator{{"--rate", "0"}};
    ClosingServer closing;
    // A port that refuses: taken and let go. Nothing else on this machine
    // listens on loopback ports the test picked a moment ago.
    std::uint16_t refusing = 0;
    CloseLoopback(ListenOnLoopback(refusing));
    // A port that takes connections in the kernel and never answers.
    std::uint16_t silent = 0;
    const LoopbackSocket silentListener = ListenOnLoopback(silent);
    const std::string tls = "ca_file = \"" + broker.CaFile() + "\"\n";
    struct Case {
        const char* what;
        int port;
        std::string mqtt;
        const char* said;
    } cases[] = {
        {"TLS to a port that refuses", refusing, tls, "refused or closed before the broker answered"},
        {"plain MQTT to a port that refuses", refusing, "", "Connection refused"},
        {"plain MQTT to the broker's TLS port", broker.TlsPort(), "", "closed before the broker answered"},
        {"plain MQTT to a server that closes at once", closing.Port(), "", "closed before the broker answered"},
        {"TLS to a server that closes at once", closing.Port(), tls, "TLS"},
        {"a server that never answers", silent, "", "no answer from the broker within 15 s"},
        {"TLS to a server that never answers", silent, tls, "no answer from the broker within 15 s"},
    };
    std::vector<std::unique_ptr<Bridge>> bridges;
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::to_string(++n);
        bridges.push_back(std::make_unique<Bridge>(folder.Write(
            "bridge-" + name + ".toml", "ledger = \"" + folder.Path() + "/ledger-" + name +
                                            ".sqlite\"\nmetrics_listen = \"127.0.0.1:0\"\n[mqtt]\nbroker = \"127.0.0.1:" +
                                            std::to_string(c.port) + "\"\n" + c.mqtt + "[[unit]]\naddress = \"127.0.0.1:" +
                                            simulator.Port() + "\"\nname = \"Hall " + name + "\"\n")));
        ASSERT_FALSE(bridges.back()->Port().empty()) << c.what << bridges.back()->Printed();
    }
    const double cpuBefore = CpuSeconds(bridges[0]->Pid());
    const auto measured = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < bridges.size(); ++i) {
        const Case& c = cases[i];
        Bridge& bridge = *bridges[i];
        // Within the keep-alive of 30 s, however it fails.
        EXPECT_TRUE(WaitFor([&] { return bridge.Printed().find(c.said) != std::string::npos; }, 30s))
            << c.what << ":\n" << bridge.Printed();
        const std::string metrics = bridge.Metrics();
        EXPECT_NE(metrics.find("\nkorrin_mqtt_up 0\n"), std::string::npos) << c.what << metrics;
        const std::size_t problem = metrics.find("\nkorrin_mqtt_problem_info{problem=\"");
        ASSERT_NE(problem, std::string::npos) << c.what << metrics;
        EXPECT_NE(metrics.substr(problem, metrics.find('\n', problem + 1) - problem).find(c.said), std::string::npos)
            << c.what << metrics;
    }
    // The outage of a TLS broker costs what one of a plain one does: next
    // to nothing, not a core spinning on a dead socket.
    std::this_thread::sleep_until(measured + 20s);
    const double cpu = CpuSeconds(bridges[0]->Pid()) - cpuBefore;
    EXPECT_LT(cpu, 0.2) << "CPU seconds over 20 s of a TLS broker refusing";
    for (auto& bridge : bridges)
        EXPECT_EQ(bridge->Stop(), 0) << bridge->Printed();
    CloseLoopback(silentListener);
}

} // namespace
