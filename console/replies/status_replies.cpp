// The pulse-mode and continuous-measurement replies, and opening the set-up group.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "console/text_buffer.h"
#include "platform/accessibility.h"
#include "protocol/framing.h"
#include "protocol/reply_decoding.h"
#include "resources/resource_ids.h"

namespace {

void ShowUnknownStatus(HWND mainWindow, int field, int status) {
    TextBuffer text;
    const std::uint8_t byte = static_cast<std::uint8_t>(status);
    FormatText(text, "0x%s", HexBytes(&byte, 1).c_str());
    SetDlgItemTextA(mainWindow, field, text);
}

} // namespace

// The status is held as an int and tested before the cast to BYTE, because narrowing first could
// turn the read failure into an ordinary status. OutcomeOf needs the code as well as the byte, so
// the same byte may mean different things for different commands.
void HandlePulseModeReply(HWND mainWindow, BYTE code) {
    int status = ReadReplyByte();
    if (status == kReplyReadFailed)
        return;
    ActOnReply(mainWindow, [&] {
        switch (OutcomeOf(code, static_cast<BYTE>(status))) {
        case Outcome::On:
            // The switch's caption is the opposite of the state: while pulse mode is on the button
            // reads OFF, and the separate IDC_PULSE_MODE field reads ON.
            SetDlgItemTextA(mainWindow, IDC_PULSE_MODE_SWITCH, "OFF");
            SetAccessibleOn(GetDlgItem(mainWindow, IDC_PULSE_MODE_SWITCH), true);
            consoleState.pulseModeOn = 1;
            // This already sends CheckSetting once, so a reply to PulseModeOn leads to two sends
            // and an On outcome for another code to one.
            EnableSetup(mainWindow);
            if (code == CodeOf(CommandSlot::PulseModeOn))
                SendCommand(CommandSlot::CheckSetting); // an F4 ON reply asks for the setting a second time
            SetDlgItemTextA(mainWindow, IDC_PULSE_MODE, "ON");
            break;
        case Outcome::Off:
            SetDlgItemTextA(mainWindow, IDC_PULSE_MODE_SWITCH, "ON");
            SetAccessibleOn(GetDlgItem(mainWindow, IDC_PULSE_MODE_SWITCH), false);
            consoleState.pulseModeOn = 0;
            DisableSetup(mainWindow);
            SetDlgItemTextA(mainWindow, IDC_PULSE_MODE, "OFF");
            break;
        // Only the text field changes here. The switch, its accessible state and
        // consoleState.pulseModeOn keep what the last recognised reply gave them.
        case Outcome::Unknown:
            ShowUnknownStatus(mainWindow, IDC_PULSE_MODE, status);
            break;
        }
    });
}

// Takes the same path as HandlePulseModeReply, but leaves the set-up group alone and sends no
// command of its own.
void HandleContinuousReply(HWND mainWindow, BYTE code) {
    int status = ReadReplyByte();
    if (status == kReplyReadFailed)
        return;
    ActOnReply(mainWindow, [&] {
        switch (OutcomeOf(code, static_cast<BYTE>(status))) {
        case Outcome::On:
            consoleState.continuousRunning = 1;
            // The button offers the next action, STOP while running, whereas the status field
            // below names the current state as START.
            SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_SWITCH, "STOP");
            SetAccessibleOn(GetDlgItem(mainWindow, IDC_CONTINUOUS_SWITCH), true);
            SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_STATUS, "START");
            break;
        case Outcome::Off:
            consoleState.continuousRunning = 0;
            SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_SWITCH, "START");
            SetAccessibleOn(GetDlgItem(mainWindow, IDC_CONTINUOUS_SWITCH), false);
            SetDlgItemTextA(mainWindow, IDC_CONTINUOUS_STATUS, "STOP");
            break;
        case Outcome::Unknown:
            ShowUnknownStatus(mainWindow, IDC_CONTINUOUS_STATUS, status);
            break;
        }
    });
}

// Button 1015 stays as it is: only a setting reply with the measurement time
// START-STOP enables it.
void EnableSetup(HWND mainWindow) {
    constexpr int kSetupGroupInEnableOrder[] = {IDC_PULSE_INPUT,  IDC_EDGE,           IDC_MEASUREMENT_TIME,
                                                IDC_CHATTERING,   IDC_SETUP_RECEIVE,  IDC_SETUP_SEND,
                                                IDC_COUNT_AUTO,   IDC_COUNT_INTERVAL, IDC_COUNT_RECEIVE};
    for (int control : kSetupGroupInEnableOrder)
        EnableWindow(GetDlgItem(mainWindow, control), TRUE);
    // Sent on each call, even if the group was enabled already; the setting reply decides whether
    // button 1015 joins it.
    SendCommand(CommandSlot::CheckSetting);
}
