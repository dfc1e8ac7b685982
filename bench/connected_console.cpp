// Connecting the console to a scripted unit through its window, as the operator does.
#include "bench/connected_console.h"

#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QLineEdit>
#include <QWidget>

#include <stdexcept>

Bytes CountReply(unsigned count) {
    return {0xF5, static_cast<std::uint8_t>((count >> 12) & 0xF), static_cast<std::uint8_t>((count >> 8) & 0xF),
            static_cast<std::uint8_t>((count >> 4) & 0xF), static_cast<std::uint8_t>(count & 0xF)};
}

QString CountText(unsigned count) { return QString::number(count & 0xFFFF); }

LoopbackSocket ConnectAndIdentify(ConsoleDriver& console, ScriptedUnit& unit, const Bytes& identification) {
    console.Connect(unit.Port());
    if (!unit.Accept())
        throw std::runtime_error("the console did not connect");
    unit.StopListening();
    if (ReadRequest(unit.Connection()) != Bytes{0x55, 0x55})
        throw std::runtime_error("the console did not ask for the identification");
    // The console asks for the pulse mode next; E4 00 reports it on, which
    // opens the counting controls.
    Bytes replies = identification;
    replies.insert(replies.end(), {0xE4, 0x00});
    unit.Send(replies);
    RunUntil([&] {
        SOCKET s = consoleState.unitSocket;
        return s != 0 && platform::ReceiverIdle(s, unit.BytesSent()) &&
               console.Control(IDC_COUNT_RECEIVE)->isEnabled();
    });
    DrainArrived(unit.Connection());
    return unit.Connection();
}
