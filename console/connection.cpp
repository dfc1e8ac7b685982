#include "console/connection.h"

#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "console/text_buffer.h"
#include "protocol/command_table.h"
#include "resources/resource_ids.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

constexpr unsigned long long kHighestPort = 0xFFFF;
// 0.0.0.0 names no unit. Winsock refuses to connect to it; Linux, and Wine
// with it, would connect to this host instead.
constexpr std::uint32_t kAnyAddress = 0;
// How long WaitForReceiversToEnd waits at most for a message before it looks
// at the receivers again.
constexpr DWORD kPumpStepMs = 10;

struct TypedAddress {
    char address[kAddressLimit + 1];
    unsigned long long port;
};

// The address is the whole text of field 1001; the port is the decimal number
// in field 1002, 0 when the field is empty.
TypedAddress ReadUnitAddress(HWND mainWindow) {
    TypedAddress unit{};
    GetDlgItemTextA(mainWindow, IDC_ADDRESS, unit.address, sizeof unit.address);
    char port[kPortLimit + 1] = "";
    GetDlgItemTextA(mainWindow, IDC_PORT, port, sizeof port);
    unit.port = std::strtoull(port, nullptr, 10);
    return unit;
}

// "IP:", the address, three blanks, "Port:" and the port as typed.
void ShowConnectionMessage(HWND mainWindow, const TypedAddress& unit, const char* caption) {
    TextBuffer message;
    FormatText(message, "%s%s  %s%u", "IP:", unit.address, " Port:", static_cast<unsigned>(unit.port));
    MessageBoxA(mainWindow, message, caption, MB_ICONERROR);
}

// Counted up by Connect, on the user-interface thread; never handed out twice.
std::uint64_t lastConnectionNumber = 0;
// The open connection's window and unit as typed, for "Connection lost." when
// a request cannot be sent, and the number of a connection a request could
// not be sent on; user-interface thread only.
HWND connectedWindow = nullptr;
TypedAddress connectedUnit{};
std::uint64_t unsentOn = 0;

// Socket handles that a living receiver may still read, one for each living
// receiver. Windows hands a closed socket's handle out again at once, so a
// receiver whose connection has just been closed could otherwise read the
// next connection: Connect never gives a new connection one of these.
// Never destroyed: a receiver that has not ended when the process does must
// not meet them taken down.
std::mutex& receiverSocketsMutex = *new std::mutex;
std::vector<SOCKET>& receiverSockets = *new std::vector<SOCKET>;

bool ReceiversLiving() {
    std::lock_guard lock(receiverSocketsMutex);
    return !receiverSockets.empty();
}

bool HeldByReceiver(SOCKET s) {
    std::lock_guard lock(receiverSocketsMutex);
    return std::find(receiverSockets.begin(), receiverSockets.end(), s) != receiverSockets.end();
}

void HoldForReceiver(SOCKET s) {
    std::lock_guard lock(receiverSocketsMutex);
    receiverSockets.push_back(s);
}

void ReleaseFromReceiver(SOCKET s) {
    std::lock_guard lock(receiverSocketsMutex);
    receiverSockets.erase(std::find(receiverSockets.begin(), receiverSockets.end(), s));
}

SOCKET NewSocket() {
    std::vector<SOCKET> setAside;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    while (s != INVALID_SOCKET && HeldByReceiver(s)) {
        setAside.push_back(s);
        s = socket(AF_INET, SOCK_STREAM, 0);
    }
    for (SOCKET unused : setAside)
        closesocket(unused);
    return s;
}

void FailConnect(HWND mainWindow, const TypedAddress& unit) {
    ShowConnectionMessage(mainWindow, unit, "Connection failed.");
    ResetToDisconnected(mainWindow);
    CloseConnection();
}

struct ReceiverStart {
    HWND mainWindow;
    ReplyConnection connection;
    TypedAddress unit; // as typed at Connect, for "Connection lost."
    std::uintptr_t thread;
};

// Reads the reply stream one byte at a time and hands each reply's first byte
// to DispatchReply. It reads only the connection it was started for and ends
// once that is no longer the open one. When the unit closes the connection,
// or it breaks, the operator is told.
unsigned ReceiverLoop(void* argument) {
    const ReceiverStart start = *static_cast<ReceiverStart*>(argument);
    delete static_cast<ReceiverStart*>(argument);
    ReadRepliesFrom(start.connection);
    // Only a hint: whatever a reply changes is checked again on the
    // user-interface thread.
    while (consoleState.connectionNumber == start.connection.number) {
        char firstByte;
        if (recv(start.connection.socket, &firstByte, 1, 0) == 1) {
            DispatchReply(start.mainWindow, static_cast<BYTE>(firstByte));
            continue;
        }
        // Unless this side has ended the connection already. The message is
        // shown in the same piece of work as the disconnect, so no Connect
        // can come between them and have the message name the old
        // connection over a new one.
        ActOnReply(start.mainWindow, [&] {
            Disconnect(start.mainWindow);
            ShowConnectionMessage(start.mainWindow, start.unit, "Connection lost.");
        });
        break;
    }
    // The handle is given up only after it has left receiverThread, so that a
    // new receiver given the same handle keeps its entry.
    std::uintptr_t own = start.thread;
    consoleState.receiverThread.compare_exchange_strong(own, 0);
    CloseHandle(reinterpret_cast<HANDLE>(start.thread));
    // The last thing the receiver does: from here on it touches nothing the
    // process shares, and WaitForReceiversToEnd may let the process end.
    ReleaseFromReceiver(start.connection.socket);
    return 0;
}

} // namespace

void Connect(HWND mainWindow) {
    EnableWindow(GetDlgItem(mainWindow, IDC_CONNECT), FALSE);
    TypedAddress unit = ReadUnitAddress(mainWindow);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(unit.port));
    target.sin_addr.s_addr = inet_addr(unit.address);
    SOCKET s = NewSocket();
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&kSendWithinMs), sizeof kSendWithinMs);
    consoleState.unitSocket = s;
    consoleState.connectionNumber = ++lastConnectionNumber;
    // A port above 65535 is never cut to 16 bits: it fails as typed.
    bool connected = unit.port <= kHighestPort && target.sin_addr.s_addr != kAnyAddress &&
                     connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    if (!connected) {
        FailConnect(mainWindow, unit);
        return;
    }
    // The thread starts suspended so that it knows its own handle, which it
    // closes itself as it ends.
    auto* start = new ReceiverStart{mainWindow, {consoleState.connectionNumber, s}, unit, 0};
    HoldForReceiver(s);
    std::uintptr_t thread = _beginthreadex(nullptr, 0, ReceiverLoop, start, CREATE_SUSPENDED, nullptr);
    if (thread == 0) {
        ReleaseFromReceiver(s);
        delete start;
        FailConnect(mainWindow, unit);
        return;
    }
    start->thread = thread;
    connectedWindow = mainWindow;
    connectedUnit = unit;
    SetDlgItemTextA(mainWindow, IDC_CONNECT, "Disconnect");
    consoleState.receiverThread = thread;
    ResumeThread(reinterpret_cast<HANDLE>(thread));
    SendCommand(CommandSlot::CheckIdentification);
}

void Disconnect(HWND mainWindow) {
    EnableWindow(GetDlgItem(mainWindow, IDC_CONNECT), FALSE);
    CloseConnection();
    SetDlgItemTextA(mainWindow, IDC_CONNECT, "Connect");
    ResetToDisconnected(mainWindow);
}

void SendRequest(const Bytes& request) {
    SOCKET s = consoleState.unitSocket;
    std::uint64_t number = consoleState.connectionNumber;
    int length = static_cast<int>(request.size());
    if (s == 0 || number == unsentOn || send(s, reinterpret_cast<const char*>(request.data()), length, 0) == length)
        return;
    unsentOn = number;
    PostMessageA(connectedWindow, WM_REQUEST_NOT_SENT, static_cast<WPARAM>(number), 0);
}

void SendCommand(CommandSlot slot) { SendRequest(RequestBytes(slot)); }

void LoseConnection(HWND mainWindow, std::uint64_t number) {
    if (number == 0 || number != consoleState.connectionNumber)
        return;
    Disconnect(mainWindow);
    ShowConnectionMessage(mainWindow, connectedUnit, "Connection lost.");
}

// Window messages are handled while waiting: a receiver may be waiting for
// the user-interface thread to carry out its reply work, and it ends only
// once that is done.
bool WaitForReceiversToEnd(DWORD withinMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
    while (ReceiversLiving()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kPumpStepMs, QS_ALLINPUT);
    }
    return true;
}

// From here on no work of the connection's receiver reaches the console; the
// close makes its read fail, and it ends by itself.
void CloseConnection() {
    consoleState.connectionNumber = 0;
    if (SOCKET s = consoleState.unitSocket.exchange(0); s != 0)
        closesocket(s);
}
