// Two operations of our own beside the Windows ones: what a screen reader is
// told of a control beyond what its window shows. Windows has no plain
// function for them; there each control answers the readers itself
// (win32_accessibility.cpp), and on Linux Qt's accessibility interface
// carries them to the readers.
#pragma once

#include "platform/windows_api.h"

void SetAccessibleName(HWND control, const char* name);
// Readers are told when a description changes, so that they can follow a
// state the window shows only as a colour.
void SetAccessibleDescription(HWND control, const char* description);
