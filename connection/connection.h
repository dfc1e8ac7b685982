// The TCP connection to one unit and the receiver thread that reads its
// replies.
#pragma once

#include "platform/windows_api.h"

constexpr int kAddressLimit = 15; // characters of field 1001
constexpr int kPortLimit = 5;     // digits of field 1002

void Connect(HWND mainWindow);
void Disconnect(HWND mainWindow);
