#include "connection/connection.h"

#include "console/console.h"
#include "console/console_state.h"
#include "console/text_buffer.h"
#include "protocol/command_table.h"
#include "protocol/replies.h"
#include "resources/resource_ids.h"

#include <cstdlib>

namespace {

constexpr unsigned long long kHighestPort = 0xFFFF;

struct UnitAddress {
    char address[kAddressLimit + 1];
    unsigned long long port;
};

// The address is the whole text of field 1001; the port is the decimal number
// in field 1002, 0 when the field is empty.
UnitAddress ReadUnitAddress(HWND mainWindow) {
    UnitAddress unit;
    GetDlgItemTextA(mainWindow, IDC_ADDRESS, unit.address, sizeof unit.address);
    char port[kPortLimit + 1];
    GetDlgItemTextA(mainWindow, IDC_PORT, port, sizeof port);
    unit.port = std::strtoull(port, nullptr, 10);
    return unit;
}

// "IP:", the address, three blanks, "Port:" and the port as typed.
void ShowConnectionMessage(HWND mainWindow, const UnitAddress& unit, const char* caption) {
    TextBuffer message;
    FormatText(message, "%s%s  %s%u", "IP:", unit.address, " Port:", static_cast<unsigned>(unit.port));
    MessageBoxA(mainWindow, message, caption, MB_ICONERROR);
}

// Whoever ends a connection takes its socket out of unitSocket before closing
// it, so a read woken by the close always finds the connection ended on
// purpose, and no two threads close the same socket.
void CloseUnitSocket() {
    if (SOCKET s = consoleState.unitSocket.exchange(0); s != 0)
        closesocket(s);
}

void FailConnect(HWND mainWindow, const UnitAddress& unit) {
    ShowConnectionMessage(mainWindow, unit, "Connection failed.");
    ResetToDisconnected(mainWindow);
    CloseUnitSocket();
}

struct ReceiverStart {
    HWND mainWindow;
    SOCKET socket;
    std::uintptr_t thread;
};

// Reads the reply stream one byte at a time and hands each reply's first byte
// to DispatchReply. It reads only the connection it was started for and ends
// as soon as unitSocket no longer holds it. When the unit closes the
// connection, or it breaks, the operator is told.
unsigned ReceiverLoop(void* argument) {
    const ReceiverStart start = *static_cast<ReceiverStart*>(argument);
    delete static_cast<ReceiverStart*>(argument);
    ReadRepliesFrom(start.socket);
    while (consoleState.unitSocket == start.socket) {
        char firstByte;
        if (recv(start.socket, &firstByte, 1, 0) == 1) {
            DispatchReply(start.mainWindow, static_cast<BYTE>(firstByte));
            continue;
        }
        if (consoleState.unitSocket != start.socket)
            break;
        UnitAddress unit = ReadUnitAddress(start.mainWindow);
        Disconnect(start.mainWindow);
        ShowConnectionMessage(start.mainWindow, unit, "Connection lost.");
        break;
    }
    CloseHandle(reinterpret_cast<HANDLE>(start.thread));
    std::uintptr_t own = start.thread;
    consoleState.receiverThread.compare_exchange_strong(own, 0);
    return 0;
}

} // namespace

void Connect(HWND mainWindow) {
    EnableWindow(GetDlgItem(mainWindow, IDC_CONNECT), FALSE);
    UnitAddress unit = ReadUnitAddress(mainWindow);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(unit.port));
    target.sin_addr.s_addr = inet_addr(unit.address);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    consoleState.unitSocket = s;
    // A port above 65535 is never cut to 16 bits: it fails as typed.
    bool connected = unit.port <= kHighestPort &&
                     connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    if (!connected) {
        FailConnect(mainWindow, unit);
        return;
    }
    // The thread starts suspended so that it knows its own handle, which it
    // closes itself as it ends.
    auto* start = new ReceiverStart{mainWindow, s, 0};
    std::uintptr_t thread = _beginthreadex(nullptr, 0, ReceiverLoop, start, CREATE_SUSPENDED, nullptr);
    if (thread == 0) {
        delete start;
        FailConnect(mainWindow, unit);
        return;
    }
    start->thread = thread;
    SetDlgItemTextA(mainWindow, IDC_CONNECT, "Disconnect");
    consoleState.receiverThread = thread;
    ResumeThread(reinterpret_cast<HANDLE>(thread));
    SendCommand(CheckIdentification);
}

void Disconnect(HWND mainWindow) {
    EnableWindow(GetDlgItem(mainWindow, IDC_CONNECT), FALSE);
    CloseUnitSocket();
    SetDlgItemTextA(mainWindow, IDC_CONNECT, "Connect");
    ResetToDisconnected(mainWindow);
}
