// The groups of controls put into a known state: disconnected, set-up closed, connected.
#include "console/console.h"
#include "console/console_state.h"
#include "platform/accessibility.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kSetupGroupInDisableOrder[] = {IDC_PULSE_INPUT,       IDC_EDGE,          IDC_MEASUREMENT_TIME,
                                             IDC_CHATTERING,        IDC_CONTINUOUS_SWITCH, IDC_SETUP_RECEIVE,
                                             IDC_SETUP_SEND,        IDC_COUNT_AUTO,    IDC_COUNT_INTERVAL,
                                             IDC_COUNT_RECEIVE};
constexpr int kIoPanelBoxes[] = {IDC_INPUT_POLL_AUTO, IDC_DO1_AUTO, IDC_DO2_AUTO, IDC_DO3_AUTO};

void Enable(HWND window, int control, BOOL enable) { EnableWindow(GetDlgItem(window, control), enable); }

void ClearBox(HWND window, int box) { SendDlgItemMessageA(window, box, BM_SETCHECK, BST_UNCHECKED, 0); }

} // namespace

// Clearing a box with BM_SETCHECK sends no command, so the boxes' handlers do
// not run and the panels' interval fields keep their enabled state.
void ResetToDisconnected(HWND mainWindow) {
    Enable(mainWindow, IDC_ADDRESS, TRUE);
    Enable(mainWindow, IDC_PORT, TRUE);
    Enable(mainWindow, IDC_CONNECT, TRUE);
    Enable(mainWindow, IDC_PULSE_MODE_SWITCH, FALSE);
    SetAccessibleOn(GetDlgItem(mainWindow, IDC_PULSE_MODE_SWITCH), false);
    SetAccessibleDescription(GetDlgItem(mainWindow, IDC_CONNECT), "");
    SetDlgItemTextA(mainWindow, IDC_UNIT_ID, "");
    SetDlgItemTextA(mainWindow, IDC_MODEL_NAME, "");
    SetDlgItemTextA(mainWindow, IDC_PULSE_MODE, "");
    HWND inputPanel = consoleState.inputPanel;
    HWND ioPanel = consoleState.ioPanel;
    ClearBox(inputPanel, IDC_INPUT_POLL_AUTO);
    for (int box : kIoPanelBoxes)
        ClearBox(ioPanel, box);
    DisableSetup(mainWindow);
    if (inputPanel != nullptr)
        ShowWindow(inputPanel, SW_HIDE);
    if (ioPanel != nullptr)
        ShowWindow(ioPanel, SW_HIDE);
    consoleState.activePanel = nullptr;
    consoleState.modelCode = -1;
    consoleState.outputByte = 0;
    for (auto& lit : consoleState.diLit)
        lit = 0;
    for (auto& lit : consoleState.doLit)
        lit = 0;
    KillTimer(inputPanel, consoleState.inputPollTimer);
    KillTimer(ioPanel, consoleState.inputPollTimer);
    for (auto& timer : consoleState.outputTimers)
        KillTimer(ioPanel, timer);
    KillTimer(mainWindow, consoleState.countTimer);
}

void DisableSetup(HWND mainWindow) {
    for (int control : kSetupGroupInDisableOrder)
        Enable(mainWindow, control, FALSE);
    SetDlgItemTextA(mainWindow, IDC_COUNT, "");
    SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_STATUS, "");
    SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_SWITCH, "START");
    SetAccessibleOn(GetDlgItem(mainWindow, IDC_CONTINUOUS_SWITCH), false);
    ClearBox(mainWindow, IDC_COUNT_AUTO);
    KillTimer(mainWindow, consoleState.countTimer);
}

void EnableConnectedControls(HWND mainWindow) {
    Enable(mainWindow, IDC_CONNECT, TRUE);
    Enable(mainWindow, IDC_PULSE_MODE_SWITCH, TRUE);
    Enable(mainWindow, IDC_ADDRESS, FALSE);
    Enable(mainWindow, IDC_PORT, FALSE);
}
