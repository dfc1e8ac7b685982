// The TCP connection to one unit and the receiver thread that reads its
// replies.
#pragma once

#include "protocol/framing.h"
#include "win32/windows_api.h"

#include <cstdint>

constexpr int kAddressLimit = 15; // characters of field 1001
constexpr int kPortLimit = 5;     // digits of field 1002

// All three run on the user-interface thread; a receiver ends its connection
// through the work of a reply (ActOnReply).
void Connect(HWND mainWindow);
void Disconnect(HWND mainWindow);
// Closes the open connection's socket, if there is one.
void CloseConnection();
// Once the main window has ended: waits until every receiver has ended,
// false when some receiver is still running after withinMs.
bool WaitForReceiversToEnd(DWORD withinMs);

// Hands one request to the open connection's socket, on the user-interface
// thread. A unit that has stopped reading fills its window, then ours; a
// request the socket has not taken within kSendWithinMs ends the connection
// as lost, so that no request can hold the window for good. The connection
// ends once the work under way has ended, through WM_REQUEST_NOT_SENT posted
// to the main window with the connection's number; later requests on it are
// not sent at all.
constexpr DWORD kSendWithinMs = 2000;
constexpr UINT WM_REQUEST_NOT_SENT = WM_APP + 2;
void SendRequest(const Bytes& request);
// Frames a slot and sends it in one send on the open connection
// (SendRequest).
void SendCommand(CommandSlot slot);
// Ends the connection of that number as lost, if it is still the open one.
void LoseConnection(HWND mainWindow, std::uint64_t number);
