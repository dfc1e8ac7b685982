// The TCP connection to one unit and the receiver thread that reads its
// replies.
#pragma once

#include "platform/windows_api.h"

constexpr int kAddressLimit = 15; // characters of field 1001
constexpr int kPortLimit = 5;     // digits of field 1002

// All three run on the user-interface thread; a receiver ends its connection
// through the work of a reply (ActOnReply).
void Connect(HWND mainWindow);
void Disconnect(HWND mainWindow);
// Closes the open connection's socket, if there is one.
void CloseConnection();
