// The main window's commands: the buttons and boxes the operator presses.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "protocol/command_table.h"
#include "resources/resource_ids.h"

// Each command sends at once and returns; what the operator then sees comes
// from the unit's reply. The switches act on the state flags, never on the
// buttons' texts.
void HandleMainCommand(WPARAM wParam, HWND mainWindow) {
    switch (LOWORD(wParam)) {
    case IDC_CONNECT:
        if (consoleState.unitSocket == 0)
            Connect(mainWindow);
        else
            Disconnect(mainWindow);
        break;
    case IDC_PULSE_MODE_SWITCH:
        SendCommand(consoleState.pulseModeOn ? CommandSlot::PulseModeOff : CommandSlot::PulseModeOn);
        break;
    case IDC_SETUP_RECEIVE:
        SendCommand(CommandSlot::CheckSetting);
        break;
    case IDC_SETUP_SEND:
        SendSettingRequest(mainWindow);
        break;
    case IDC_CONTINUOUS_SWITCH:
        SendCommand(consoleState.continuousRunning ? CommandSlot::StopContinuous : CommandSlot::StartContinuous);
        break;
    case IDC_COUNT_RECEIVE:
        SendCommand(CommandSlot::InquireCount);
        break;
    case IDC_COUNT_INTERVAL:
        if (HIWORD(wParam) == EN_KILLFOCUS)
            ValidateIntervalField(mainWindow, IDC_COUNT_INTERVAL);
        break;
    case IDC_COUNT_AUTO:
        HandleAutoBox(mainWindow, IDC_COUNT_AUTO);
        break;
    default:
        break; // Enter (IDOK), Escape (IDCANCEL) and the other controls do nothing
    }
}
