#include "bridge/service_notify.h"

#include <systemd/sd-daemon.h>

#include <memory>

namespace {

void Ping(std::shared_ptr<asio::steady_timer> timer, std::chrono::microseconds every) {
    timer->expires_after(every);
    timer->async_wait([timer, every](const boost::system::error_code& error) {
        if (error)
            return;
        sd_notify(0, "WATCHDOG=1");
        Ping(timer, every);
    });
}

} // namespace

void NotifyReady(asio::io_context& io) {
    sd_notify(0, "READY=1");
    std::uint64_t microseconds = 0;
    if (sd_watchdog_enabled(0, &microseconds) > 0)
        Ping(std::make_shared<asio::steady_timer>(io), std::chrono::microseconds(microseconds / 2));
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }
