// korrin-sim: simulated pulse-counting units on a TCP address, for trying the
// console without hardware and for tests. Every unit and connection is served
// on the one thread.
#include "net/accepting.h"
#include "net/descriptor_limit.h"
#include "simulator/command_line.h"
#include "simulator/control.h"
#include "simulator/listeners.h"
#include "simulator/printed_lines.h"
#include "simulator/unit_server.h"

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

std::string StartLine(const SimulatorSettings& settings, unsigned firstPort) {
    char line[160];
    const char* address = settings.address.c_str();
    if (settings.units == 1)
        std::snprintf(line, sizeof line, "korrin-sim: unit model %d, ID %X, listening on %s:%u",
                      settings.unit.modelCode, settings.unit.unitId, address, firstPort);
    else
        std::snprintf(line, sizeof line, "korrin-sim: %u units, model %d, ID %X, listening on %s:%u to %s:%u",
                      settings.units, settings.unit.modelCode, settings.unit.unitId, address, firstPort, address,
                      firstPort + settings.units - 1);
    return line;
}

// The control interface takes a few clients at once: it serves tests and
// people, not a crowd.
constexpr int kMostControlClients = 16;

} // namespace

int main(int argc, char** argv) {
    SimulatorSettings settings;
    if (int status = ReadCommandLine(argc, argv, settings); status >= 0)
        return status;
    RaiseDescriptorLimit();

    // The units outlive the context, whose end ends the connections serving them.
    std::vector<ServedUnit> units;
    units.reserve(settings.units);
    for (unsigned i = 0; i < settings.units; ++i)
        units.emplace_back(settings.unit);

    asio::io_context context(1);
    // Taken before the start line is printed: whoever reads it may stop the
    // simulator at once.
    asio::signal_set stopSignals(context, SIGINT, SIGTERM);
    stopSignals.async_wait([&context](const boost::system::error_code&, int) { context.stop(); });
    std::string problem;
    std::vector<asio::ip::tcp::acceptor> listeners =
        OpenListeners(context, asio::ip::make_address_v4(settings.address), settings.port, settings.units, problem);
    if (listeners.empty()) {
        std::fprintf(stderr, "korrin-sim: %s\n", problem.c_str());
        return 1;
    }
    const std::uint16_t firstPort = listeners.front().local_endpoint().port();
    Plant plant{units, firstPort};
    HttpServer control = ControlServer(plant);
    asio::ip::tcp::acceptor controlListener(context);
    if (settings.control) {
        boost::system::error_code error;
        if (!Listen(controlListener, settings.control->Tcp(), error)) {
            std::fprintf(stderr, "korrin-sim: cannot listen on %s for control: %s\n", settings.control->Text().c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    PrintLine(StartLine(settings, firstPort));
    if (settings.control) {
        PrintLine("korrin-sim: control on " + settings.control->address + ":" +
                  std::to_string(controlListener.local_endpoint().port()));
        asio::co_spawn(context, ServeHttp(control, controlListener, kMostControlClients), asio::detached);
    }
    for (std::size_t i = 0; i < listeners.size(); ++i)
        asio::co_spawn(context, AcceptConnections(listeners[i], units[i], settings.trace), asio::detached);
    context.run();
    const auto end = SimulatedUnit::Clock::now();
    for (std::size_t i = 0; i < units.size(); ++i)
        PrintLine("korrin-sim: " + settings.address + ":" + std::to_string(firstPort + i) + ": " +
                  std::to_string(units[i].unit.PulsesArrived(end)) + " pulses arrived, " +
                  std::to_string(units[i].unit.PulsesCounted(end)) + " counted");
    PrintLine("korrin-sim: stopped");
    return 0;
}
