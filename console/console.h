// The console's window procedures and the routines that put groups of
// controls into a known state.
#pragma once

#include "protocol/command_table.h"
#include "win32/windows_api.h"

INT_PTR CALLBACK MainWindowProc(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PanelDialogProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

BOOL InitConsole(HWND mainWindow, LPARAM creationParameter);
void FillSetupLists(HWND mainWindow);
void InitPanel(HWND panel);
void DescribeControls(HWND dialog);
BOOL CloseConsole(HWND mainWindow);

void ResetToDisconnected(HWND mainWindow);
void DisableSetup(HWND mainWindow);
void EnableConnectedControls(HWND mainWindow);

// Fills a drop-down list with count string-table texts from firstText on, in
// that order, and selects the first.
void FillList(HWND window, int list, UINT firstText, int count);

void HandleMainCommand(WPARAM wParam, HWND mainWindow);
void HandlePanelCommand(HWND panel, int control, int notification);

// Lamps
void RepaintLamp(HWND panel, int lamp);
HBRUSH PaintLamp(HWND panel, HWND control, HDC context);
void SendOutputToggle(int bit);

// Automatic repetition. A repetition slot is a command slot or, beyond the
// command table, an output toggle; a repetition timer's id is the slot it
// repeats.
constexpr int kIntervalFieldLimit = 5; // characters of every interval field
enum class OutputToggle : int { DO1 = kCommandSlotCount, DO2, DO3 };
constexpr int SlotNumber(CommandSlot slot) { return static_cast<int>(slot); }
constexpr int SlotNumber(OutputToggle toggle) { return static_cast<int>(toggle); }
void SendRequestBySlot(int slot, HWND window);
void CALLBACK RepeatTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);
void HandleAutoBox(HWND window, int box);
void ValidateIntervalField(HWND window, int field);
