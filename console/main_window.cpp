// The main window: its dialog procedure, start-up with the panels laid in place, and close.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "console/replies/replies.h"
#include "console/text_buffer.h"
#include "resources/resource_ids.h"

namespace {

// A COLORREF holds blue in its third byte and red in the lowest, so the FF at the right end is the
// red part.
constexpr COLORREF kLitColour = 0x008080FF;  // red 255, green 128, blue 128
constexpr COLORREF kDarkColour = 0x00800000; // red 0, green 0, blue 128

// One set-up list: the combo box, the id of its first string and the number of entries, whose
// strings have consecutive ids.
struct SetupList {
    int list;
    UINT firstText;
    int count;
};
// The order of the strings matters, because an entry's position is the code exchanged with the
// unit. The five pulse inputs are only the starting content: ShowUnit refills that list with the
// identified model's diCount entries.
constexpr SetupList kSetupLists[] = {
    {IDC_PULSE_INPUT, IDS_PULSE_INPUT_FIRST, 5},
    {IDC_EDGE, IDS_EDGE_FIRST, 2},
    {IDC_MEASUREMENT_TIME, IDS_MEASUREMENT_TIME_FIRST, 4},
    {IDC_CHATTERING, IDS_CHATTERING_FIRST, 18},
};

// Creates a panel hidden and lays it exactly over static 1020, directly
// behind it in the z-order.
HWND CreatePanel(HWND mainWindow, int panelTemplate, LPARAM creationParameter) {
    // PanelDialogProc gets WM_INITDIALOG inside this call, so InitPanel has finished before the
    // panel is placed.
    HWND panel = CreateDialogParamA(consoleState.instance, MAKEINTRESOURCEA(panelTemplate), mainWindow,
                                    PanelDialogProc, creationParameter);
    HWND place = GetDlgItem(mainWindow, IDC_PANEL_PLACE);
    RECT area;
    GetClientRect(place, &area);
    // The RECT is passed as two POINTs, its top left and bottom right corners, to turn the place's
    // client coordinates into the main window's, which MoveWindow expects for a child.
    MapWindowPoints(place, mainWindow, reinterpret_cast<POINT*>(&area), 2);
    MoveWindow(panel, area.left, area.top, area.right - area.left, area.bottom - area.top, FALSE);
    SetWindowPos(panel, place, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    return panel;
}

} // namespace

INT_PTR CALLBACK MainWindowProc(HWND mainWindow, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return InitConsole(mainWindow, lParam);
    case WM_CLOSE:
        return CloseConsole(mainWindow);
    case WM_COMMAND:
        // Return on a panel's focused button reaches the main window: the
        // dialog manager sends it to the top dialog. The panel handles it.
        if (HWND panel = consoleState.activePanel;
            panel != nullptr && lParam != 0 && GetDlgItem(panel, LOWORD(wParam)) == reinterpret_cast<HWND>(lParam))
            HandlePanelCommand(panel, LOWORD(wParam), HIWORD(wParam));
        else
            HandleMainCommand(wParam, mainWindow);
        return TRUE;
    // The sender waits in SendMessageA, so the work lParam points to, on the receiver thread's
    // stack, stays alive until this returns.
    case WM_REPLY_WORK:
        RunReplyWork(lParam);
        return TRUE;
    case WM_REQUEST_NOT_SENT:
        LoseConnection(mainWindow, wParam);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL InitConsole(HWND mainWindow, LPARAM creationParameter) {
    consoleState.pulseModeOn = 0;
    consoleState.continuousRunning = 0;
    consoleState.litColour = kLitColour;
    consoleState.darkColour = kDarkColour;
    consoleState.litBrush = CreateSolidBrush(consoleState.litColour);
    consoleState.darkBrush = CreateSolidBrush(consoleState.darkColour);
    // Replies repaint a lamp only when its stored state differs, so the states must start out dark
    // like the lamps on screen.
    for (auto& lit : consoleState.diLit)
        lit = 0;
    for (auto& lit : consoleState.doLit)
        lit = 0;
    WSADATA socketLibrary;
    WSAStartup(MAKEWORD(2, 0), &socketLibrary);
    // Kept for the whole run: HandleCountReply returns to this font after an overflow was shown in
    // the smaller one.
    consoleState.countFont = CreateCountFont(kCountFontHeight);
    FillSetupLists(mainWindow);
    DescribeControls(mainWindow);
    SendDlgItemMessageA(mainWindow, IDC_COUNT, WM_SETFONT, reinterpret_cast<WPARAM>(consoleState.countFont.load()),
                        FALSE);
    SendDlgItemMessageA(mainWindow, IDC_ADDRESS, EM_LIMITTEXT, kAddressLimit, 0);
    SendDlgItemMessageA(mainWindow, IDC_PORT, EM_LIMITTEXT, kPortLimit, 0);
    SendDlgItemMessageA(mainWindow, IDC_COUNT_INTERVAL, EM_LIMITTEXT, kIntervalFieldLimit, 0);
    SetDlgItemTextA(mainWindow, IDC_ADDRESS, "");
    SetDlgItemTextA(mainWindow, IDC_PORT, "10003");
    SetDlgItemTextA(mainWindow, IDC_COUNT_INTERVAL, "1");
    consoleState.inputPanel = CreatePanel(mainWindow, IDD_INPUT_PANEL, creationParameter);
    consoleState.ioPanel = CreatePanel(mainWindow, IDD_IO_PANEL, creationParameter);
    ResetToDisconnected(mainWindow);
    return TRUE;
}

// Expects an empty list, since entries are inserted from position 0 and older ones would be pushed
// down; ShowUnit clears the list first. With a count of 0 nothing is inserted, and the list ends
// without a selection.
void FillList(HWND window, int list, UINT firstText, int count) {
    for (int i = 0; i < count; ++i) {
        TextBuffer text;
        LoadStringA(consoleState.instance, firstText + i, text, sizeof text);
        SendDlgItemMessageA(window, list, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(text));
    }
    SendDlgItemMessageA(window, list, CB_SETCURSEL, 0, 0);
}

// Entries go in by position, so the sorted lists keep string-table order.
void FillSetupLists(HWND mainWindow) {
    for (const SetupList& setup : kSetupLists)
        FillList(mainWindow, setup.list, setup.firstText, setup.count);
}

// The connection is closed before WSACleanup ends the use of sockets. The brushes are set to null
// so that a lamp painted after this falls back to default drawing instead of using a deleted
// handle.
BOOL CloseConsole(HWND mainWindow) {
    CloseConnection();
    DeleteObject(consoleState.darkBrush);
    DeleteObject(consoleState.litBrush);
    consoleState.darkBrush = nullptr;
    consoleState.litBrush = nullptr;
    WSACleanup();
    // Only the count timer runs on this window; the panels' timers belong to the panels and end
    // when those are destroyed.
    KillTimer(mainWindow, consoleState.countTimer);
    EndDialog(mainWindow, 0);
    return TRUE;
}
