// The two unit panels: their dialog procedure, their commands and the output toggles.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "protocol/command_table.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kPanelIntervalFields[] = {IDC_INPUT_POLL_INTERVAL, IDC_DO1_INTERVAL, IDC_DO2_INTERVAL,
                                        IDC_DO3_INTERVAL};

} // namespace

// Panels answer FALSE to their initialisation, so they set no focus. On the
// input panel the output interval fields do not exist and the calls do nothing.
void InitPanel(HWND panel) {
    DescribeControls(panel);
    for (int field : kPanelIntervalFields)
        SendDlgItemMessageA(panel, field, EM_LIMITTEXT, kIntervalFieldLimit, 0);
    for (int field : kPanelIntervalFields)
        SetDlgItemTextA(panel, field, "1");
}

INT_PTR CALLBACK PanelDialogProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        InitPanel(panel);
        return FALSE;
    case WM_COMMAND:
        HandlePanelCommand(panel, LOWORD(wParam), HIWORD(wParam));
        return FALSE;
    case WM_CTLCOLOREDIT:
        return reinterpret_cast<INT_PTR>(PaintLamp(panel, reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam)));
    default:
        return FALSE;
    }
}

void HandlePanelCommand(HWND panel, int control, int notification) {
    switch (control) {
    case IDC_PANEL_RECEIVE:
        SendCommand(CommandSlot::CheckIdentification);
        break;
    case IDC_DO1_SEND:
    case IDC_DO2_SEND:
    case IDC_DO3_SEND:
        SendOutputToggle(control - IDC_DO1_SEND);
        break;
    case IDC_INPUT_POLL_AUTO:
    case IDC_DO1_AUTO:
    case IDC_DO2_AUTO:
    case IDC_DO3_AUTO:
        HandleAutoBox(panel, control);
        break;
    case IDC_INPUT_POLL_INTERVAL:
    case IDC_DO1_INTERVAL:
    case IDC_DO2_INTERVAL:
    case IDC_DO3_INTERVAL:
        if (notification == EN_KILLFOCUS)
            ValidateIntervalField(panel, control);
        break;
    default:
        break; // the lamps and the labels do nothing
    }
}

// Sends the last reported output state back with one output inverted. The
// unit's F0 reply, not this request, changes outputByte and the lamps.
void SendOutputToggle(int bit) {
    SendRequest(OutputWriteRequest(static_cast<std::uint8_t>(consoleState.outputByte ^ (1u << bit))));
}
