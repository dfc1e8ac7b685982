// Operations of our own beside the Windows ones: what a screen reader is
// told of a control beyond what its window shows. Windows has no plain
// function for them; there each control answers the readers itself
// (win32_accessibility.cpp), and on Linux Qt's accessibility interface
// carries them to the readers.
#pragma once

#include "win32/windows_api.h"

void SetAccessibleName(HWND control, const char* name);
// A description says what the name leaves out, and stays as it is while the
// control is in use: readers are not reliably told when it changes (Qt 6.4
// sends them the object instead of the new text), so nothing that changes
// while the operator listens may be held in it.
void SetAccessibleDescription(HWND control, const char* description);

// What a control is to readers where its window class would say otherwise.
// A lamp is an edit field on screen, but to a reader a read-only indicator
// whose on and off is its checked state. A button that switches something
// is a toggle whose state is the state of what it switches, not its text,
// which names the next action. Readers are told of a change of state at
// once, and every reader follows that for the control with the focus.
enum class ReaderKind { Indicator, Toggle };
void SetAccessibleKind(HWND control, ReaderKind kind);
void SetAccessibleOn(HWND control, bool on);
