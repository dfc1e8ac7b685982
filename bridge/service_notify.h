// What korrin-bridge tells systemd: ready once it counts, alive while its
// loop runs, stopping once asked to.
#pragma once

#include "net/asio.h"

// Ready, and the watchdog's pings from now on when the service has one: a
// loop that no longer runs pings no more, and systemd restarts it.
void NotifyReady(asio::io_context& io);
void NotifyStopping();
