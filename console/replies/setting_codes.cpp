// The setting byte and chattering code between the set-up lists and the unit, both ways.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "platform/accessibility.h"
#include "protocol/command_table.h"
#include "protocol/reply_decoding.h"
#include "resources/resource_ids.h"

// The selections of the set-up lists are the console's only copy of the
// setting: a list entry's position is its code.
namespace {

int Selection(HWND mainWindow, int list) {
    return static_cast<int>(SendDlgItemMessageA(mainWindow, list, CB_GETCURSEL, 0, 0));
}

void Select(HWND mainWindow, int list, int entry) {
    SendDlgItemMessageA(mainWindow, list, CB_SETCURSEL, entry, 0);
}

} // namespace

// Any of the three lists without a selection makes the whole byte 0.
BYTE EncodeSettingByte(HWND mainWindow) {
    return SettingByte(Selection(mainWindow, IDC_PULSE_INPUT), Selection(mainWindow, IDC_EDGE),
                       Selection(mainWindow, IDC_MEASUREMENT_TIME));
}

BYTE EncodeChatteringCode(HWND mainWindow) { return ChatteringCode(Selection(mainWindow, IDC_CHATTERING)); }

// Three bytes in one send; the setting byte is made before the chattering code.
void SendSettingRequest(HWND mainWindow) {
    BYTE settingByte = EncodeSettingByte(mainWindow);
    SendRequest(SettingWriteRequest(settingByte, EncodeChatteringCode(mainWindow)));
}

// Values that no entry stands for leave their list as it is. Button 1015
// ends enabled exactly when the measurement time is START-STOP.
void ShowSettings(HWND mainWindow, BYTE settingByte, BYTE chatteringCode) {
    int input = PulseInputOf(settingByte);
    if (input >= 1 && input <= kPulseInputs)
        Select(mainWindow, IDC_PULSE_INPUT, input - 1); // an input the list lacks leaves it without a selection
    Select(mainWindow, IDC_EDGE, EdgeOf(settingByte));
    HWND startStop = GetDlgItem(mainWindow, IDC_CONTINUOUS_SWITCH);
    EnableWindow(startStop, FALSE);
    int time = MeasurementTimeOf(settingByte);
    int timeEntry = MeasurementTimeEntry(time);
    if (time == kStartStopTime) {
        EnableWindow(startStop, TRUE);
        SendCommand(CommandSlot::CheckContinuous);
    } else {
        SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_STATUS, "");
        SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_SWITCH, "START");
        SetAccessibleOn(startStop, false);
    }
    Select(mainWindow, IDC_MEASUREMENT_TIME, timeEntry);
    if (int entry = ChatteringEntry(chatteringCode); entry >= 0)
        Select(mainWindow, IDC_CHATTERING, entry);
}

void HandleSettingReply(HWND mainWindow, BYTE code) {
    int settingByte = ReadReplyByte();
    if (settingByte == kReplyReadFailed)
        return;
    int chatteringCode = ReadReplyByte();
    if (chatteringCode == kReplyReadFailed)
        return;
    ActOnReply(mainWindow, [&] {
        ShowSettings(mainWindow, static_cast<BYTE>(settingByte), static_cast<BYTE>(chatteringCode));
        if (code == CodeOf(CommandSlot::WriteSetting))
            SendCommand(CommandSlot::CheckContinuous); // after an F6 reply, whatever the measurement time
    });
}
