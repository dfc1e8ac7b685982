// The identification reply: unit ID, model and panel, the input lamps, and the chain of questions it starts.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "console/text_buffer.h"
#include "platform/accessibility.h"
#include "protocol/command_table.h"
#include "protocol/reply_decoding.h"
#include "protocol/unit_models.h"
#include "resources/resource_ids.h"

// The identification reply has no code byte: its first byte is already data.
namespace {

// Connect disabled itself when pressed, and the focus went nowhere, as the
// dialog manager leaves it. Once the unit has answered, the focus goes back
// to the button, which now reads "Disconnect", and its description tells a
// reader which unit answered. A focus the operator has put elsewhere stays.
void TellConnected(HWND mainWindow, const char* model, unsigned unitId) {
    TextBuffer said;
    FormatText(said, "Connected to %s, unit ID %X", model, unitId);
    HWND connect = GetDlgItem(mainWindow, IDC_CONNECT);
    SetAccessibleDescription(connect, said);
    if (GetFocus() == nullptr)
        SendMessageA(mainWindow, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(connect), TRUE);
}

// Shows the unit ID and, on a model change, takes on the new model. Returns
// false when the model has no pulse mode: the connection is then closed.
bool ShowUnit(HWND mainWindow, BYTE firstByte, int model) {
    TextBuffer text;
    FormatText(text, "%X", UnitIdOf(firstByte));
    SetDlgItemTextA(mainWindow, IDC_UNIT_ID, text);
    if (model == consoleState.modelCode)
        return true;
    const UnitModel& unit = UnitModelTable[model];
    consoleState.modelCode = model;
    consoleState.activePanel = nullptr;
    if (unit.panel == UnitPanel::None) {
        ShowWindow(consoleState.inputPanel, SW_HIDE);
        ShowWindow(consoleState.ioPanel, SW_HIDE);
    } else {
        consoleState.diCount = unit.diCount;
        consoleState.doCount = unit.doCount;
        consoleState.activePanel =
            unit.panel == UnitPanel::Io ? consoleState.ioPanel.load() : consoleState.inputPanel.load();
    }
    FormatText(text, "%s", unit.name);
    SetDlgItemTextA(mainWindow, IDC_MODEL_NAME, text);
    if (consoleState.activePanel == nullptr) {
        // The reset empties the unit fields while the message is shown.
        Disconnect(mainWindow);
        return false;
    }
    SendDlgItemMessageA(mainWindow, IDC_PULSE_INPUT, CB_RESETCONTENT, 0, 0);
    FillList(mainWindow, IDC_PULSE_INPUT, IDS_PULSE_INPUT_FIRST, consoleState.diCount);
    DisableSetup(mainWindow);
    EnableConnectedControls(mainWindow);
    TellConnected(mainWindow, unit.name, UnitIdOf(firstByte));
    if (consoleState.doCount > 0)
        SendCommand(CommandSlot::CheckOutputState);
    return true;
}

// Repaints the DI lamps that changed, asks for the pulse mode and shows the panel.
void ShowInputs(BYTE firstByte, int secondByte) {
    HWND panel = consoleState.activePanel;
    if (panel == nullptr)
        return;
    for (int i = 0; i < consoleState.diCount; ++i) {
        int lit = InputLit(firstByte, static_cast<std::uint8_t>(secondByte), i);
        if (consoleState.diLit[i].exchange(lit) != lit)
            RepaintLamp(panel, IDC_DI_LAMP_FIRST + i);
    }
    SendCommand(CommandSlot::CheckPulseMode);
    ShowWindow(panel, SW_SHOW);
}

} // namespace

void HandleIdentification(HWND mainWindow, BYTE firstByte) {
    int model = ModelOf(firstByte);
    if (!KnownModel(model)) {
        ActOnReply(mainWindow, [&] { Disconnect(mainWindow); });
        return;
    }
    // The refusal is told in the same piece of work as the disconnect, so no
    // Connect can come between them.
    bool supported = false;
    ActOnReply(mainWindow, [&] {
        supported = ShowUnit(mainWindow, firstByte, model);
        if (!supported) {
            TextBuffer message;
            LoadStringA(consoleState.instance, IDS_MODEL_WITHOUT_PULSE_MODE, message, sizeof message);
            MessageBoxA(mainWindow, message, nullptr, MB_ICONINFORMATION);
        }
    });
    if (!supported)
        return;
    int secondByte = ReadReplyByte();
    if (secondByte == kReplyReadFailed)
        return;
    ActOnReply(mainWindow, [&] { ShowInputs(firstByte, secondByte); });
}
