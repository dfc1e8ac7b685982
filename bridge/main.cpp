// korrin-bridge: the exact running total of every unit's pulses, kept in a
// ledger across restarts, for Prometheus, MQTT and reports. One thread reads
// every unit, serves /metrics and publishes; MQTT's connection and the
// fleet's database each have a thread of their own that hands everything
// over to it.
#include "bridge/bridge.h"
#include "bridge/fleet_report.h"
#include "bridge/local_time.h"
#include "bridge/metrics.h"
#include "bridge/modbus_server.h"
#include "bridge/report.h"
#include "bridge/service_notify.h"
#include "bridge/wall_time.h"
#include "net/accepting.h"
#include "net/descriptor_limit.h"
#include "net/http_server.h"
#include "net/prometheus_text.h"
#include "net/request_target.h"
#include "net/standard_output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

constexpr const char* kVersionLine = "korrin-bridge " KORRIN_VERSION "\n";
// Exit statuses: kBadUsage when the command line or the configuration is refused before any work
// is done, kFailed when the work itself fails, be it the ledger, a listener, the database or the
// output.
constexpr int kFailed = 1, kBadUsage = 2;
// Prometheus and a person or two with a browser: a few connections at most.
constexpr int kMostClients = 16;
// Beside a connection to each unit, what the bridge holds open at most: its
// scrapers and Modbus clients, and a few more for its ledger's three files,
// its listeners, MQTT, the fleet's database and the event loop.
constexpr long long kDescriptorsOfItsOwn = kMostClients + modbus::kMostClients + 32;
constexpr auto kPruneEvery = std::chrono::hours(1);

// What ParseCommandLine hands to main. CLI11 writes the options and flags straight into these
// members while it parses; report, fleetInit and handOver are set afterwards, from which
// subcommand was given.
struct CommandLine {
    std::string config;
    bool check = false;
    bool report = false;
    bool fleetInit = false;
    bool fleetReport = false;
    bool handOver = false;
    std::string from, to, by = "day";
    std::optional<std::string> bridge; // the one bridge of a fleet's report
    std::string unit, toBridge; // of a hand-over
};

// Nothing returned means the program is to end at once with status, which is set on each of those
// ways out and left alone otherwise. Help and version end so too, with what printing them gave.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv, int& status) {
    CommandLine line;
    CLI::App app("Keeps the exact running total of every unit's pulses in a ledger, serves it to Prometheus and publishes it "
                 "to MQTT.",
                 "korrin-bridge");
    app.set_version_flag("--version", kVersionLine);
    // Lets --config and --check stand after a subcommand as well as before it. Subcommands take
    // this setting over when they are added, so it has to come before the first of them.
    app.fallthrough();
    app.add_option("--config", line.config, "The configuration file")->required()->type_name("FILE");
    app.add_flag("--check", line.check, "Check the configuration and exit: 0 when it is sound, 2 otherwise");
    CLI::App* report = app.add_subcommand(
        "report", "Each unit's pulses per hour, day or month from the ledger or the fleet's database, as CSV");
    report->add_option("--from", line.from, "The first period's start, in local time")->required()->type_name("DATE");
    report->add_option("--to", line.to, "The end, not included, in local time")->required()->type_name("DATE");
    report->add_option("--by", line.by, "The periods")
        ->check(CLI::IsMember({"hour", "day", "month"}))
        ->capture_default_str();
    CLI::Option* fleetReport =
        report->add_flag("--fleet", line.fleetReport, "From the fleet's database that [fleet] names, for every bridge");
    report->add_option("--bridge", line.bridge, "With --fleet: for this bridge alone")
        ->type_name("NAME")
        ->needs(fleetReport);
    report->footer("DATE is YYYY-MM-DD (midnight) or YYYY-MM-DDTHH:MM; where the clocks change, a time they skip or "
                   "show twice needs its UTC offset: YYYY-MM-DDTHH:MM+HH:MM.");
    CLI::App* fleet = app.add_subcommand("fleet", "The fleet's PostgreSQL database, as [fleet] names it");
    // A bare "fleet" is refused here, so a parsed fleet subcommand means that init was given too.
    fleet->require_subcommand(1);
    CLI::App* init = fleet->add_subcommand("init", "Makes the database's korrin schema, or brings it up to date");
    CLI::App* handOver = app.add_subcommand(
        "hand-over", "Hands a unit this bridge owns over to another bridge of the fleet, while both run");
    handOver->add_option("unit", line.unit, "The unit's address, as the configuration lists it")
        ->required()
        ->type_name("UNIT");
    handOver->add_option("--to", line.toBridge, "The bridge's name in the fleet")->required()->type_name("BRIDGE");
    handOver->footer("This bridge lets the unit go at its next shipment, with its last committed total, and leaves its "
                     "measurement running; the other bridge counts on from there at its next.");
    // CLI11 reports help and version as exceptions derived from ParseError, so their handlers must
    // come first; after the general one they would end as bad usage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        status = PrintOrFail("korrin-bridge", app.help(), kFailed);
        return std::nullopt;
    } catch (const CLI::CallForVersion&) {
        status = PrintOrFail("korrin-bridge", kVersionLine, kFailed);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "korrin-bridge: %s\nRun 'korrin-bridge --help' for the usage.\n", error.what());
        status = kBadUsage;
        return std::nullopt;
    }
    line.report = report->parsed();
    line.fleetInit = init->parsed();
    line.handOver = handOver->parsed();
    return line;
}

std::string UnitCount(std::size_t units) { return std::to_string(units) + (units == 1 ? " unit" : " units"); }

// Checks the span and the fleet before anything is read, then leaves the rows to Report or
// FleetReport, which are given print for their text. Lines already written stay written when a
// later read fails, so the exit status tells whether the report is whole.
int PrintReport(const BridgeSettings& settings, const CommandLine& line) {
    std::string why;
    // --to is parsed only if --from was sound, so why belongs to the first of the two that failed.
    // Equal ends are refused, as the span would be empty.
    std::optional<std::time_t> from = ParseLocalTime(line.from, why), to;
    if (from)
        to = ParseLocalTime(line.to, why);
    if (!from || !to || *from >= *to) {
        std::fprintf(stderr, "korrin-bridge: %s\n",
                     !from  ? ("--from " + line.from + ": " + why).c_str()
                     : !to  ? ("--to " + line.to + ": " + why).c_str()
                            : "--to must come after --from");
        return kBadUsage;
    }
    if (line.fleetReport && !settings.fleet) {
        std::fprintf(stderr, "korrin-bridge: the configuration has no [fleet]\n");
        return kBadUsage;
    }
    // IsMember let only three words through, so whatever is neither hour nor day is month; a
    // fourth word needs its own case here.
    const Period by = line.by == "hour" ? Period::Hour : line.by == "day" ? Period::Day : Period::Month;
    // Each line is written as it is made, so that a report of any span
    // takes no more memory than one line; a failed write ends it.
    int status = 0;
    const auto print = [&status](const std::string& text) {
        status = PrintOrFail("korrin-bridge", text, kFailed);
        return status == 0;
    };
    try {
        if (line.fleetReport)
            FleetReport(settings, line.bridge, *from, *to, by, print);
        else
            Report(settings, *from, *to, by, print);
    } catch (const LedgerError& error) {
        std::fprintf(stderr, "korrin-bridge: %s\n", error.what());
        return kFailed;
    } catch (const FleetReadError& error) {
        std::fprintf(stderr, "korrin-bridge: report --fleet: %s\n", error.what());
        return kFailed;
    }
    return status;
}

int InitFleet(const BridgeSettings& settings) {
    if (!settings.fleet) {
        std::fprintf(stderr, "korrin-bridge: the configuration has no [fleet]\n");
        return kBadUsage;
    }
    FleetDatabase database(*settings.fleet);
    // Init gives the fault's words, or nothing when it went well, so a value here means failure.
    // The database's HandOver answers alike.
    if (std::optional<std::string> fault = database.Init()) {
        std::fprintf(stderr, "korrin-bridge: fleet init: %s\n", fault->c_str());
        return kFailed;
    }
    return PrintOrFail("korrin-bridge",
                       "korrin-bridge: the fleet's database has the korrin schema of version " +
                           std::to_string(kFleetSchema) + "\n",
                       kFailed);
}

int HandOver(const BridgeSettings& settings, const CommandLine& line) {
    if (!settings.fleet) {
        std::fprintf(stderr, "korrin-bridge: the configuration has no [fleet]\n");
        return kBadUsage;
    }
    // The unit is matched by its address as Text() writes it, so another spelling of the same
    // address is not found. One that is listed but not counted exactly is refused likewise: Run
    // loads a record from the ledger for exact units alone.
    const auto listed = std::find_if(settings.units.begin(), settings.units.end(), [&](const UnitSettings& unit) {
        return unit.address.Text() == line.unit && unit.counting == Counting::Exact;
    });
    if (listed == settings.units.end()) {
        std::fprintf(stderr, "korrin-bridge: hand-over: %s is no exactly counted unit of %s\n", line.unit.c_str(),
                     line.config.c_str());
        return kBadUsage;
    }
    FleetDatabase database(*settings.fleet);
    if (std::optional<std::string> fault = database.HandOver(line.unit, line.toBridge)) {
        std::fprintf(stderr, "korrin-bridge: hand-over: %s\n", fault->c_str());
        return kFailed;
    }
    return PrintOrFail("korrin-bridge",
                       "korrin-bridge: unit " + line.unit + " is to go from bridge " + settings.fleet->bridge +
                           " to bridge " + line.toBridge + "; each does its part at its next shipment\n",
                       kFailed);
}

// Has nothing to wait for, but is a coroutine because the server's route is to give an awaitable.
// Both parameters are references, so the bridge and the request must last until the reply is
// there.
asio::awaitable<std::optional<HttpReply>> Route(const Bridge& bridge, const HttpRequest& request) {
    std::string why;
    std::optional<RequestTarget> target =
        ParseRequestTarget(std::string_view(request.target().data(), request.target().size()), why);
    if (!target)
        co_return PlainReply(400, why);
    if (target->path == "/metrics")
        co_return HttpReply{200, kExpositionType, BridgeExposition(bridge), {}};
    if (target->path == "/")
        co_return HttpReply{200, "text/html; charset=utf-8",
                            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>korrin-bridge</title>"
                            "</head>\n<body><h1>korrin-bridge</h1>\n<p><a href=\"/metrics\">/metrics</a>: every unit's "
                            "total, gaps and readings</p>\n</body></html>\n",
                            {}};
    co_return PlainReply(404, target->path + ": no such page; see /");
}

// The minutes are let go a unit at a time, a day of its minutes in each
// transaction, and every other task on the thread has its turn between:
// readings, /metrics and the watchdog's ping wait a slice at most.
asio::awaitable<void> PruneHistory(Bridge& bridge) {
    // The first pass runs at the start and the next an hour after the last has ended, so passes
    // never overlap.
    asio::steady_timer timer(bridge.io);
    while (!bridge.stopping) {
        const double now = WallNow();
        try {
            const std::int64_t below = bridge.ledger.PruneBelow(bridge.settings.historyDays, now);
            // Named: GCC 12 cannot keep a temporary across a coroutine's wait.
            const std::vector<std::int64_t> ids = bridge.ledger.UnitIds();
            // FirstUnshipped is asked again before each slice, as a shipment may commit during the
            // wait between them. With a bound of 1000 and a first unshipped minute of 900, the
            // slice is given 900.
            for (std::int64_t unit : ids)
                // With a fleet, a minute goes only once the database has it.
                while (!bridge.stopping &&
                       bridge.ledger.PruneSlice(unit, bridge.fleet ? std::min(below, bridge.ledger.FirstUnshipped(unit))
                                                                   : below))
                    co_await asio::post(bridge.io, asio::use_awaitable);
        } catch (const LedgerError& fault) {
            // The fault is kept for Run, which prints it once the loop has ended and exits with
            // kFailed instead of 0.
            bridge.ledgerFault = fault.what();
            StopReading(bridge);
        }
        timer.expires_after(kPruneEvery);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// Opens the ledger and the listeners first, while a failure can still end the start with a message
// and no unit has been read; then sets up signals, MQTT and the fleet, queues the coroutines and
// runs them all in io.run(). Handlers and coroutines refer to the locals here, so these must live
// until that returns. io is declared before what is built on it, and so is destroyed after it.
int Run(const BridgeSettings& settings) {
    // Short of descriptors, a unit whose connection finds none is not read,
    // and /metrics does not answer until one is free: said once, at the start.
    const long long needed = static_cast<long long>(settings.units.size()) + kDescriptorsOfItsOwn;
    // For 100 units this needs 148 and modbus::kMostClients more. Falling short is only said, not
    // fatal, and nothing is said when no limit comes back.
    if (std::optional<long long> limit = RaiseDescriptorLimit(); limit && *limit < needed)
        std::fprintf(stderr,
                     "korrin-bridge: %s need %lld file descriptors and the limit is %lld: units past it are not read, "
                     "and /metrics does not answer while none is free; raise the limit (LimitNOFILE)\n",
                     UnitCount(settings.units.size()).c_str(), needed, *limit);
    // Only this thread runs io, so handlers and coroutines take turns, and a coroutine gives way
    // to another only where it waits.
    asio::io_context io(1);
    // Optional, so that it can be built inside the try block and still outlive it; the bridge
    // keeps working with this object.
    std::optional<Ledger> ledger;
    // Held by pointer, so each UnitRun keeps its address when the vector grows and moves into the
    // bridge; ReadUnit is given a reference to it.
    std::vector<std::unique_ptr<UnitRun>> units;
    // A ledger that cannot be read, at its opening or at any unit's record
    // (a malformed page), ends the bridge with a message, never an abort.
    try {
        ledger.emplace(settings.ledger, Ledger::Use::Keep);
        for (const UnitSettings& unit : settings.units) {
            auto run = std::make_unique<UnitRun>(io, unit);
            if (unit.counting == Counting::Exact) {
                run->record = ledger->Load(unit.address.Text());
                // The committed and the on-disk figures start equal, both as just read from the
                // ledger. A unit that is not counted exactly has no record to load and keeps its
                // defaults.
                run->committed = run->onDisk = {run->record, ledger->Gaps(unit.address.Text()), 0};
            }
            units.push_back(std::move(run));
        }
    } catch (const LedgerError& error) {
        std::fprintf(stderr, "korrin-bridge: %s\n", error.what());
        return kFailed;
    }
    Bridge bridge(io, settings, *ledger);
    bridge.units = std::move(units);
    asio::ip::tcp::acceptor listener(io);
    boost::system::error_code error;
    if (!Listen(listener, settings.metricsListen.Tcp(), error)) {
        std::fprintf(stderr, "korrin-bridge: cannot listen on %s: %s\n", settings.metricsListen.Text().c_str(),
                     error.message().c_str());
        return kFailed;
    }
    // Made even without a [modbus] section and then left unopened, so the signal handler can close
    // it either way; closing an unopened acceptor does nothing.
    asio::ip::tcp::acceptor modbusListener(io);
    if (settings.modbus && !Listen(modbusListener, settings.modbus->listen.Tcp(), error)) {
        std::fprintf(stderr, "korrin-bridge: cannot listen for Modbus on %s: %s\n",
                     settings.modbus->listen.Text().c_str(), error.message().c_str());
        return kFailed;
    }
    HttpServer server;
    server.name = "korrin-bridge";
    server.methods = {boost::beast::http::verb::get, boost::beast::http::verb::head};
    server.route = [&bridge](const HttpRequest& request, LeaveWatch&) { return Route(bridge, request); };
    // Asks the socket for its address, as a configured port of 0 has the system choose one, and
    // the line printed here is where it can be learnt.
    const asio::ip::tcp::endpoint local = listener.local_endpoint(error);
    std::printf("korrin-bridge: %s, ledger %s; listening on %s:%u\n", UnitCount(settings.units.size()).c_str(),
                settings.ledger.c_str(), local.address().to_string().c_str(), static_cast<unsigned>(local.port()));
    if (settings.modbus) {
        const asio::ip::tcp::endpoint modbusLocal = modbusListener.local_endpoint(error);
        std::printf("korrin-bridge: Modbus TCP on %s:%u, unit identifier %d\n",
                    modbusLocal.address().to_string().c_str(), static_cast<unsigned>(modbusLocal.port()),
                    settings.modbus->unitId);
    }
    // Into a pipe or file stdout is buffered in full, and without this the lines would wait there
    // while the bridge runs.
    std::fflush(stdout);

    asio::signal_set stops(io, SIGINT, SIGTERM);
    // Runs on the loop like any other handler, so it never breaks into code midway as a bare
    // signal handler would. failure is set when the wait itself is cancelled, which is no request
    // to stop.
    stops.async_wait([&](const boost::system::error_code& failure, int) {
        if (failure)
            return;
        NotifyStopping();
        listener.close();
        modbusListener.close();
        StopReading(bridge);
    });
    if (settings.mqtt) {
        try {
            bridge.mqtt = std::make_unique<MqttLink>(
                io, *settings.mqtt,
                MqttLink::Events{[&bridge] { Connected(bridge); },
                                 [&bridge](const std::string& topic, const std::string& payload, bool retained) {
                                     Receive(bridge, topic, payload, retained);
                                 }});
        } catch (const std::runtime_error& error) {
            std::fprintf(stderr, "korrin-bridge: MQTT: %s\n", error.what());
            return kFailed;
        }
    }
    if (settings.fleet) {
        // Set before the coroutines run, because PruneHistory goes by bridge.fleet: without it,
        // minutes the database has not got yet would be let go.
        bridge.fleet = std::make_unique<FleetShipping>(io, *settings.fleet);
        StartShipping(bridge);
    }
    asio::co_spawn(io, ServeHttp(server, listener, kMostClients), asio::detached);
    asio::co_spawn(io, PruneHistory(bridge), asio::detached);
    // Declared out here, not in the if, because Serve is given a reference to it and goes on while
    // the loop runs.
    std::optional<modbus::Server> modbusServer;
    if (settings.modbus) {
        modbusServer.emplace(bridge);
        asio::co_spawn(io, modbus::Serve(*modbusServer, modbusListener), asio::detached);
    }
    for (auto& unit : bridge.units)
        asio::co_spawn(io, ReadUnit(bridge, *unit), asio::detached);
    NotifyReady(io);
    io.run();
    if (bridge.mqtt)
        bridge.mqtt->Stop();
    if (bridge.fleet)
        bridge.fleet->link.Stop();
    // A signal and a ledger fault both lead to StopReading; the words left in ledgerFault tell
    // them apart and decide the exit status.
    if (!bridge.ledgerFault.empty()) {
        std::fprintf(stderr, "korrin-bridge: the ledger cannot be written, so no unit is read: %s\n",
                     bridge.ledgerFault.c_str());
        return kFailed;
    }
    std::printf("korrin-bridge: stopped\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A broker that goes away mid-write must not end the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    std::optional<CommandLine> line = ParseCommandLine(argc, argv, status);
    if (!line)
        return status;
    std::vector<std::string> errors, credentialsAway;
    std::optional<BridgeSettings> settings =
        ReadConfiguration(line->config, errors, line->check ? &credentialsAway : nullptr);
    if (!settings) {
        for (const std::string& error : errors)
            std::fprintf(stderr, "korrin-bridge: %s\n", error.c_str());
        return kBadUsage;
    }
    // Subcommands are taken before --check, so that flag decides only when none was given; with
    // neither, the bridge runs.
    if (line->report)
        return PrintReport(*settings, *line);
    if (line->fleetInit)
        return InitFleet(*settings);
    if (line->handOver)
        return HandOver(*settings, *line);
    // The settings have been read by now, so this only describes them: it opens no ledger and no
    // port, and fails only if the words cannot be written.
    if (line->check) {
        std::string words = line->config + ": " + UnitCount(settings->units.size()) + ", ledger " + settings->ledger +
                            ", metrics on " + settings->metricsListen.Text() +
                            (settings->mqtt ? ", MQTT to " + settings->mqtt->host + ":" + std::to_string(settings->mqtt->port)
                                            : "") +
                            (settings->fleet ? ", fleet as " + settings->fleet->bridge + " of site " + settings->fleet->site
                                             : "") +
                            (settings->modbus ? ", Modbus on " + settings->modbus->listen.Text() : "") +
                            "\n";
        for (const std::string& file : credentialsAway)
            words += file + ": a systemd credential, there only while the service runs: not read\n";
        return PrintOrFail("korrin-bridge", words, kFailed);
    }
    return Run(*settings);
}
