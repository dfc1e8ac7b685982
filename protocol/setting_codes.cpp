#include "console/console.h"
#include "console/console_state.h"
#include "protocol/command_table.h"
#include "protocol/replies.h"
#include "resources/resource_ids.h"

// The setting byte: pulse input 1-5 in bits 0-2, edge in bit 3 (1 = DOWN),
// measurement time in bits 4-5. The chattering code: 0 = off, 4-20 = ms.
// The selections of the set-up lists are the console's only copy of them: a
// list entry's position is its code.
namespace {

constexpr int kPulseInputEntries = 5;
constexpr int kEdgeEntries = 2;
// Measurement time of each entry of list 1010: 0.1 s, 1 s, 10 s, START-STOP.
constexpr int kMeasurementTimeOfEntry[] = {1, 2, 3, 0};
constexpr int kStartStopTime = 0;
constexpr int kChatteringEntries = 18;
constexpr int kChatteringOffset = 3; // entry k >= 1 stands for k + 3 ms
constexpr int kChatteringMin = 4;
constexpr int kChatteringMax = 20;

int Selection(HWND mainWindow, int list) {
    return static_cast<int>(SendDlgItemMessageA(mainWindow, list, CB_GETCURSEL, 0, 0));
}

void Select(HWND mainWindow, int list, int entry) {
    SendDlgItemMessageA(mainWindow, list, CB_SETCURSEL, entry, 0);
}

} // namespace

// Any of the three lists without a selection makes the whole byte 0.
BYTE EncodeSettingByte(HWND mainWindow) {
    int input = Selection(mainWindow, IDC_PULSE_INPUT);
    int edge = Selection(mainWindow, IDC_EDGE);
    int time = Selection(mainWindow, IDC_MEASUREMENT_TIME);
    if (input < 0 || input >= kPulseInputEntries || edge < 0 || edge >= kEdgeEntries || time < 0 ||
        time >= static_cast<int>(std::size(kMeasurementTimeOfEntry)))
        return 0;
    return static_cast<BYTE>(kMeasurementTimeOfEntry[time] * 16 + edge * 8 + input + 1);
}

BYTE EncodeChatteringCode(HWND mainWindow) {
    int entry = Selection(mainWindow, IDC_CHATTERING);
    if (entry <= 0 || entry >= kChatteringEntries)
        return 0;
    return static_cast<BYTE>(entry + kChatteringOffset);
}

// Three bytes in one send; the setting byte is made before the chattering code.
void SendSettingRequest(HWND mainWindow) {
    char bytes[kSettingRequestLength];
    bytes[0] = static_cast<char>(CommandTable[WriteSetting].code);
    bytes[1] = static_cast<char>(EncodeSettingByte(mainWindow));
    bytes[2] = static_cast<char>(EncodeChatteringCode(mainWindow));
    send(consoleState.unitSocket, bytes, kSettingRequestLength, 0);
}

// Values that no entry stands for leave their list as it is. Button 1015
// ends enabled exactly when the measurement time is START-STOP.
void ShowSettings(HWND mainWindow, BYTE settingByte, BYTE chatteringCode) {
    int input = settingByte & 7;
    if (input >= 1 && input <= kPulseInputEntries)
        Select(mainWindow, IDC_PULSE_INPUT, input - 1); // an input the list lacks leaves it without a selection
    Select(mainWindow, IDC_EDGE, (settingByte >> 3) & 1);
    HWND startStop = GetDlgItem(mainWindow, IDC_CONTINUOUS_SWITCH);
    EnableWindow(startStop, FALSE);
    int time = (settingByte >> 4) & 3;
    int timeEntry = 0;
    while (kMeasurementTimeOfEntry[timeEntry] != time)
        ++timeEntry;
    if (time == kStartStopTime) {
        EnableWindow(startStop, TRUE);
        SendCommand(CheckContinuous);
    } else {
        SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_STATUS, "");
        SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_SWITCH, "START");
    }
    Select(mainWindow, IDC_MEASUREMENT_TIME, timeEntry);
    if (chatteringCode == 0)
        Select(mainWindow, IDC_CHATTERING, 0);
    else if (chatteringCode >= kChatteringMin && chatteringCode <= kChatteringMax)
        Select(mainWindow, IDC_CHATTERING, chatteringCode - kChatteringOffset);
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
        if (code == CommandTable[WriteSetting].code)
            SendCommand(CheckContinuous); // after an F6 reply, whatever the measurement time
    });
}
