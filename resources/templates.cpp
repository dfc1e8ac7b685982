#include "resources/templates.h"

#include "resources/resource_ids.h"

namespace {

// The controls' usual styles, as a resource script gives them.
constexpr DWORD kEditStyle = ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP;
constexpr DWORD kBordered = WS_BORDER;
constexpr DWORD kReadOnly = ES_READONLY;
constexpr DWORD kDigitsOnly = ES_NUMBER;
constexpr DWORD kRightAligned = WS_EX_RIGHT;

constexpr ControlTemplate Edit(int id, short x, short y, short cx, short cy, DWORD style, DWORD exStyle = 0) {
    return {id, ControlClass::Edit, "", x, y, cx, cy, kEditStyle | style, exStyle, 0};
}
// A lamp: a bordered edit field that is a tab stop, with no other style.
constexpr ControlTemplate Lamp(int id, short x, short y, short cx, short cy) {
    return {id, ControlClass::Edit, "", x, y, cx, cy, WS_BORDER | WS_TABSTOP, 0, 0};
}
constexpr ControlTemplate Label(const char* text, short x, short y, short cx, short cy, int names = 0) {
    return {IDC_STATIC, ControlClass::Static, text, x, y, cx, cy, SS_LEFT | WS_GROUP, 0, names};
}
constexpr ControlTemplate Frame(const char* text, short x, short y, short cx, short cy) {
    return {IDC_STATIC, ControlClass::Button, text, x, y, cx, cy, BS_GROUPBOX, 0, 0};
}
constexpr ControlTemplate Button(int id, const char* text, short x, short y, short cx, short cy) {
    return {id, ControlClass::Button, text, x, y, cx, cy, BS_PUSHBUTTON | WS_TABSTOP, 0, 0};
}
constexpr ControlTemplate CheckBox(int id, short x, short y, short cx, short cy) {
    return {id, ControlClass::Button, "", x, y, cx, cy, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0};
}
// cy is the height of the opened list.
constexpr ControlTemplate List(int id, short x, short y, short cx, short cy, DWORD style) {
    return {id, ControlClass::ComboBox, "", x, y, cx, cy, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | style, 0, 0};
}

// Rows are in template order: creation order and so tab order.
constexpr ControlTemplate kMainWindowControls[] = {
    Edit(IDC_ADDRESS, 55, 14, 78, 14, kBordered),
    Label("IP Address", 7, 18, 36, 8, IDC_ADDRESS),
    Label("Port", 139, 14, 14, 8, IDC_PORT),
    Edit(IDC_PORT, 161, 14, 40, 14, kBordered | kDigitsOnly),
    Button(IDC_CONNECT, "Connect", 225, 14, 50, 14),
    Label("Unit ID", 16, 37, 23, 8, IDC_UNIT_ID),
    Label("Model ID", 139, 37, 29, 8, IDC_MODEL_NAME),
    Edit(IDC_UNIT_ID, 57, 37, 45, 14, kReadOnly),
    Edit(IDC_MODEL_NAME, 171, 37, 102, 14, kReadOnly),
    Label("Pulse Mode", 7, 59, 37, 8, IDC_PULSE_MODE),
    Edit(IDC_PULSE_MODE, 57, 59, 34, 14, kReadOnly),
    Button(IDC_PULSE_MODE_SWITCH, "ON/OFF", 95, 57, 50, 14),
    Frame("Set up", 7, 75, 282, 95),
    Label("Pulse Input DI", 28, 91, 46, 8, IDC_PULSE_INPUT),
    List(IDC_PULSE_INPUT, 94, 91, 61, 59, 0),
    Label("Edge", 28, 110, 17, 8, IDC_EDGE),
    Label("Measurement time", 28, 130, 60, 8, IDC_MEASUREMENT_TIME),
    Label("Chattering", 28, 151, 35, 8, IDC_CHATTERING),
    List(IDC_EDGE, 94, 110, 61, 54, CBS_SORT),
    List(IDC_MEASUREMENT_TIME, 94, 130, 61, 56, CBS_SORT),
    List(IDC_CHATTERING, 94, 151, 61, 69, CBS_SORT),
    Button(IDC_SETUP_RECEIVE, "Receive ", 162, 117, 50, 14),
    Button(IDC_SETUP_SEND, "Send", 224, 117, 50, 14),
    Label("Continues Measurment", 18, 176, 74, 8, IDC_CONTINUOUS_STATUS),
    Edit(IDC_CONTINUOUS_STATUS, 109, 176, 91, 12, kReadOnly),
    Button(IDC_CONTINUOUS_SWITCH, "Start/Stop", 219, 173, 50, 14),
    Frame("Control Unit", 7, 190, 144, 162),
    Frame("Pulse Count", 157, 190, 132, 162),
    Label("Interval", 208, 202, 26, 8, IDC_COUNT_INTERVAL),
    CheckBox(IDC_COUNT_AUTO, 192, 202, 12, 10),
    Label("Auto", 168, 202, 16, 8, IDC_COUNT_AUTO),
    Edit(IDC_COUNT_INTERVAL, 237, 200, 31, 14, kBordered, kRightAligned),
    Label("sec", 272, 207, 12, 8),
    Button(IDC_COUNT_RECEIVE, "Receive ", 168, 224, 50, 14),
    Edit(IDC_COUNT, 164, 256, 119, 75, kReadOnly, kRightAligned),
    {IDC_PANEL_PLACE, ControlClass::Static, "", 14, 203, 128, 142, SS_LEFT | WS_GROUP, 0, 0},
};

constexpr ControlTemplate kIoPanelControls[] = {
    CheckBox(IDC_INPUT_POLL_AUTO, 75, 28, 12, 10),
    Edit(IDC_INPUT_POLL_INTERVAL, 89, 26, 30, 14, kBordered, kRightAligned),
    Label("x100msec", 90, 39, 34, 8),
    Button(IDC_PANEL_RECEIVE, "Receive", 33, 26, 39, 14),
    Label("1", 6, 14, 8, 8, IDC_DI_LAMP_FIRST + 0),
    Label("2", 6, 30, 8, 8, IDC_DI_LAMP_FIRST + 1),
    Label("1", 5, 75, 8, 8, IDC_DO_LAMP_FIRST + 0),
    Label("2", 5, 94, 8, 8, IDC_DO_LAMP_FIRST + 1),
    Label("3", 5, 114, 8, 8, IDC_DO_LAMP_FIRST + 2),
    Lamp(IDC_DI_LAMP_FIRST + 0, 11, 13, 18, 12),
    Lamp(IDC_DI_LAMP_FIRST + 1, 11, 28, 18, 12),
    Lamp(IDC_DO_LAMP_FIRST + 0, 11, 73, 18, 12),
    Lamp(IDC_DO_LAMP_FIRST + 1, 11, 93, 18, 12),
    Lamp(IDC_DO_LAMP_FIRST + 2, 11, 113, 18, 12),
    Button(IDC_DO1_SEND, "Send", 32, 72, 39, 14),
    Button(IDC_DO2_SEND, "Send", 31, 92, 39, 14),
    Button(IDC_DO3_SEND, "Send", 31, 112, 39, 14),
    CheckBox(IDC_DO1_AUTO, 74, 74, 12, 10),
    CheckBox(IDC_DO2_AUTO, 74, 94, 12, 10),
    CheckBox(IDC_DO3_AUTO, 74, 115, 12, 10),
    Edit(IDC_DO1_INTERVAL, 89, 72, 30, 14, kBordered, kRightAligned),
    Edit(IDC_DO2_INTERVAL, 89, 93, 30, 14, kBordered, kRightAligned),
    Edit(IDC_DO3_INTERVAL, 89, 113, 30, 14, kBordered, kRightAligned),
    Label("x100msec", 90, 84, 33, 8),
    Label("x100msec", 90, 105, 33, 8),
    Label("x100msec", 90, 125, 33, 8),
    Frame("DI", 3, 3, 123, 56),
    Frame("DO", 3, 62, 123, 73),
    Label("3", 6, 44, 8, 8, IDC_DI_LAMP_FIRST + 2),
    Lamp(IDC_DI_LAMP_FIRST + 2, 11, 43, 18, 12),
};

constexpr ControlTemplate kInputPanelControls[] = {
    CheckBox(IDC_INPUT_POLL_AUTO, 43, 53, 12, 10),
    Edit(IDC_INPUT_POLL_INTERVAL, 90, 50, 31, 14, kBordered, kRightAligned),
    Label("x100msec", 93, 65, 33, 8),
    Button(IDC_PANEL_RECEIVE, "Receive", 55, 50, 33, 14),
    Label("1", 9, 16, 8, 8, IDC_DI_LAMP_FIRST + 0),
    Label("2", 9, 35, 8, 8, IDC_DI_LAMP_FIRST + 1),
    Label("3", 9, 54, 8, 8, IDC_DI_LAMP_FIRST + 2),
    Label("4", 9, 73, 8, 8, IDC_DI_LAMP_FIRST + 3),
    Label("5", 9, 92, 8, 8, IDC_DI_LAMP_FIRST + 4),
    Lamp(IDC_DI_LAMP_FIRST + 0, 19, 15, 21, 12),
    Lamp(IDC_DI_LAMP_FIRST + 1, 19, 33, 21, 12),
    Lamp(IDC_DI_LAMP_FIRST + 2, 19, 52, 21, 12),
    Lamp(IDC_DI_LAMP_FIRST + 3, 19, 71, 21, 12),
    Lamp(IDC_DI_LAMP_FIRST + 4, 19, 90, 21, 12),
    Frame("DI", 4, 0, 123, 114),
};

constexpr DWORD kMainWindowStyle =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
constexpr DWORD kPanelStyle = WS_CHILD | WS_SYSMENU | DS_CONTROL | DS_SETFONT | DS_FIXEDSYS;

constexpr DialogTemplate kTemplates[] = {
    {IDD_MAIN_WINDOW, kMainWindowStyle, "Korrin V1.01", 298, 357, kLanguageEnglishUs, kMainWindowControls},
    {IDD_IO_PANEL, kPanelStyle, nullptr, 131, 143, kLanguageJapanese, kIoPanelControls},
    {IDD_INPUT_PANEL, kPanelStyle, nullptr, 131, 118, kLanguageJapanese, kInputPanelControls},
};

} // namespace

std::span<const DialogTemplate> DialogTemplates() { return kTemplates; }

const DialogTemplate* FindDialogTemplate(int number) {
    for (const DialogTemplate& dialog : kTemplates)
        if (dialog.number == number)
            return &dialog;
    return nullptr;
}
