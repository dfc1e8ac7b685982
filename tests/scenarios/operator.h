// What an operator does and sees beyond the window operations the console
// itself uses: pressing a button, and whether a control is enabled or shown.
// One implementation drives our Qt layer, the other the real Windows.
#pragma once

#include "win32/windows_api.h"

#include <string>

// Presses the button as a mouse click would; false when it is disabled.
bool PressButton(HWND button);
bool IsEnabled(HWND control);
bool IsShown(HWND window);
// Lets the user-interface thread handle what is waiting for it, a few
// milliseconds at most.
void HandleWindowEvents();
// The keyboard, as the operator uses it: the focus, and a key pressed and
// let go while a control has the focus.
enum class Key { Tab, Return, Escape };
void FocusOn(HWND control);
HWND FocusedControl();
void PressKey(Key key);
// Whether another thread waits for the user-interface thread to carry out a
// window operation.
bool ReceiverWaitsForWindow();
// What a screen reader is told of a control: its name, and its description.
std::string ReaderName(HWND control);
std::string ReaderDescription(HWND control);
// Whether a reader is told the control is on: an indicator checked, a toggle
// checked (Linux) or pressed (Windows).
bool ReaderOn(HWND control);
// The colour drawn in the middle of a control.
COLORREF ShownColour(HWND control);
// The console's main window while it is open, looked for from any thread;
// nullptr before it opens.
HWND ShownMainWindow();
// Closes the main window as its close box does, and lets it go.
void CloseMainWindow(HWND mainWindow);
// A message box the console opened, which each platform's watcher reads and
// answers with OK as soon as it opens; gives the oldest one's caption and
// text. False when no box has been seen since.
bool AnswerMessageBox(HWND mainWindow, std::string& caption, std::string& text);
// What the watchers hand over, and forget at the end of a scenario.
void RecordMessageBox(std::string caption, std::string text);
void ForgetMessageBoxes();
// At the end of a scenario: later message boxes are left to whoever opens them.
void StopAnsweringMessageBoxes();
