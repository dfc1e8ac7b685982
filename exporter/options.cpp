/*
 * Reads the command line into ExporterOptions, or gives nothing and an exit status. Addresses are
 * handled twice: validators run the parsers during app.parse to turn bad text into a usage error,
 * then the same strings are parsed again for their values. After that comes a rule that spans two
 * options, that listening beyond loopback needs an explicit --allow. The defaults come from
 * ExporterOptions itself, so the help text and the behaviour agree.
 */
#include "exporter/options.h"

#include "net/standard_output.h"
#include "unit_client/option_checks.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <sstream>

namespace {

// In seconds, the range --timeout accepts.
constexpr double kShortestTimeout = 0.1, kLongestTimeout = 300;

// CLI11 takes an empty string from a validator as acceptance and anything else as the error to
// show, hence the parser's reason is returned on failure.
const CLI::Validator kListenAddress(
    [](std::string& text) -> std::string {
        std::string why;
        return ParseEndpoint(text, std::nullopt, why) ? std::string() : why;
    },
    "");

const CLI::Validator kAllowed(
    [](std::string& text) -> std::string {
        std::string why;
        return ParseAllowed(text, why) ? std::string() : why;
    },
    "");

} // namespace

// status is set on the paths that return nothing; on success it keeps the caller's value.
std::optional<ExporterOptions> ParseExporterOptions(int argc, char** argv, int& status) {
    ExporterOptions options;
    // Starts as the default's text, so that the help can show it and the second parse below works
    // when --listen is not given.
    std::string listen = options.listen.Text();
    std::vector<std::string> allowed;
    CLI::App app("Answers Prometheus with the state of the pulse-counting units it names: GET "
                 "/probe?target=ADDRESS[:PORT] asks that unit at that moment.",
                 "korrin-exporter");
    app.set_version_flag("--version", "korrin-exporter " KORRIN_VERSION);
    app.add_option("--listen", listen, "The address and port to answer on; port 0 lets the system choose one")
        ->check(kListenAddress)
        ->type_name("ADDRESS:PORT")
        ->capture_default_str();
    app.add_option("--allow", allowed,
                   "A network (CIDR) or address whose units may be probed, on the port given (" +
                       std::to_string(kDefaultUnitPort) +
                       " when none is); repeat for more. Without it, units on this host (127.0.0.0/8), on any port")
        ->check(kAllowed)
        ->type_name("NETWORK[:PORT]");
    app.add_option("--timeout", options.timeout,
                   "Seconds a probe may take at most; Prometheus's scrape time-out, less half a second, when "
                   "that is shorter")
        ->check(Seconds(kShortestTimeout, kLongestTimeout))
        ->capture_default_str();
    // CLI11 reports --help and --version by throwing Success, which derives from ParseError: its
    // handler has to come first, or asking for help would end as a usage error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {
        // Into a string first: a help or version that is lost is an error.
        std::ostringstream out, err;
        app.exit(done, out, err);
        status = PrintOrFail("korrin-exporter", out.str(), 1);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "korrin-exporter: %s\nRun 'korrin-exporter --help' for the usage.\n", error.what());
        status = 2;
        return std::nullopt;
    }
    std::string why;
    // Dereferenced without a test because kListenAddress has accepted this text, or it is the
    // default's own. A change to the validator must keep that true.
    options.listen = *ParseEndpoint(listen, std::nullopt, why);
    // Without --allow only this host's units may be probed, which is right for
    // an exporter only this host reaches: one that answers other hosts would
    // open this host's loopback-only services to them.
    if (allowed.empty() && !Allowed(LoopbackOnly(), options.listen)) {
        std::fprintf(stderr,
                     "korrin-exporter: --listen %s answers other hosts; name the networks of the units they may "
                     "have probed with --allow, so that this host's own services (127.0.0.0/8) are not among them\n",
                     options.listen.Text().c_str());
        status = 2;
        return std::nullopt;
    }
    if (!allowed.empty()) {
        options.allowed.clear();
        for (const std::string& text : allowed) {
            options.allowed.push_back(*ParseAllowed(text, why));
            const AllowedUnits& units = options.allowed.back();
            if (units.network.prefix_length() == 0)
                std::fprintf(stderr, "korrin-exporter: warning: --allow %s lets whoever reaches the exporter probe "
                                     "port %u of any host it can reach\n", text.c_str(), static_cast<unsigned>(*units.port));
        }
    }
    return options;
}
