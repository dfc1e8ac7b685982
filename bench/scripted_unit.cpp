#include "bench/scripted_unit.h"

#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"
#include "protocol/framing.h"
#include "simulator/simulated_unit.h"

#include <QLineEdit>
#include <QWidget>

#include <unistd.h>

#include <stdexcept>

Bytes CountReply(unsigned count) {
    return {0xF5, static_cast<std::uint8_t>((count >> 12) & 0xF), static_cast<std::uint8_t>((count >> 8) & 0xF),
            static_cast<std::uint8_t>((count >> 4) & 0xF), static_cast<std::uint8_t>(count & 0xF)};
}

QString CountText(unsigned count) { return QString::number(count & 0xFFFF); }

Bytes ReadRequest(int fd) {
    std::uint8_t code;
    if (!ReadBytewise(fd, &code, 1))
        return {};
    Bytes request(static_cast<std::size_t>(std::max(1, RequestLength(code))), code);
    if (!ReadBytewise(fd, request.data() + 1, request.size() - 1))
        return {};
    return request;
}

int ConnectAndIdentify(ConsoleDriver& console, const Bytes& identification) {
    std::uint16_t port = 0;
    int listener = ListenOnLoopback(port);
    console.Connect(port);
    int unit = AcceptOne(listener);
    ::close(listener);
    if (ReadRequest(unit) != Bytes{0x55, 0x55})
        throw std::runtime_error("the console did not ask for the identification");
    // The console asks for the pulse mode next; E4 00 reports it on, which
    // opens the counting controls.
    Bytes replies = identification;
    replies.insert(replies.end(), {0xE4, 0x00});
    SendAll(unit, replies);
    RunUntil([&] {
        SOCKET s = consoleState.unitSocket;
        return s != 0 && platform::ReceiverIdle(s, static_cast<long long>(replies.size())) &&
               console.Control(IDC_COUNT_RECEIVE)->isEnabled();
    });
    DrainArrived(unit);
    return unit;
}
