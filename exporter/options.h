// korrin-exporter's command line.
#pragma once

#include "exporter/allowed_networks.h"
#include "net/endpoint.h"

#include <optional>

// Our own port, above the range the exporters of other devices share.
constexpr std::uint16_t kDefaultExporterPort = 19003;

struct ExporterOptions {
    Endpoint listen{"127.0.0.1", kDefaultExporterPort};
    AllowList allowed = LoopbackOnly();
    double timeout = 5; // seconds a probe may take at most
};

// The options, or nothing with status set: 0 after --help or --version, 2
// for a command line it cannot take, with the reason on stderr.
std::optional<ExporterOptions> ParseExporterOptions(int argc, char** argv, int& status);
