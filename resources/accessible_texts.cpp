#include "resources/accessible_texts.h"

#include "resources/resource_ids.h"
#include "resources/templates.h"

namespace {

// The panels show a row's number beside its lamp, the frame ("DI", "DO")
// around it, and no word at all beside the Auto boxes: the names put
// together what the eye takes from the layout.
struct ControlText {
    int control;
    AccessibleText text;
};
using Kind = AccessibleText::Kind;
// "x100msec" and "sec" are shown; a reader is told them in words a
// synthesiser says well.
constexpr const char* kTenths = "in tenths of a second";
constexpr ControlText kControlTexts[] = {
    {IDC_COUNT_INTERVAL, {nullptr, "in seconds"}},
    {IDC_COUNT, {"Pulse Count", nullptr}},
    // The switches show the next action ("ON", "START"); to a reader they
    // are the mode itself, checked while it is on.
    {IDC_PULSE_MODE_SWITCH, {"Pulse mode", "Switches pulse mode on and off", Kind::Toggle}},
    {IDC_CONTINUOUS_SWITCH, {"Continuous measurement", "Starts and stops continuous measurement", Kind::Toggle}},
    {IDC_SETUP_RECEIVE, {nullptr, "Read the set-up"}},
    {IDC_SETUP_SEND, {nullptr, "Write the set-up"}},
    {IDC_COUNT_RECEIVE, {nullptr, "Read the pulse count"}},
    {IDC_PANEL_RECEIVE, {nullptr, "Read the inputs"}},
    {IDC_INPUT_POLL_AUTO, {"DI Auto", nullptr}},
    {IDC_INPUT_POLL_INTERVAL, {"DI Interval", kTenths}},
    {IDC_DI_LAMP_FIRST + 0, {"DI1", nullptr, Kind::Indicator}},
    {IDC_DI_LAMP_FIRST + 1, {"DI2", nullptr, Kind::Indicator}},
    {IDC_DI_LAMP_FIRST + 2, {"DI3", nullptr, Kind::Indicator}},
    {IDC_DI_LAMP_FIRST + 3, {"DI4", nullptr, Kind::Indicator}},
    {IDC_DI_LAMP_FIRST + 4, {"DI5", nullptr, Kind::Indicator}},
    {IDC_DO_LAMP_FIRST + 0, {"DO1", nullptr, Kind::Indicator}},
    {IDC_DO_LAMP_FIRST + 1, {"DO2", nullptr, Kind::Indicator}},
    {IDC_DO_LAMP_FIRST + 2, {"DO3", nullptr, Kind::Indicator}},
    // "Send" toggles its output; to a reader it is that output, checked
    // while it is on.
    {IDC_DO1_SEND, {"Output DO1", "Send: toggles DO1", Kind::Toggle}},
    {IDC_DO2_SEND, {"Output DO2", "Send: toggles DO2", Kind::Toggle}},
    {IDC_DO3_SEND, {"Output DO3", "Send: toggles DO3", Kind::Toggle}},
    {IDC_DO1_AUTO, {"DO1 Auto", nullptr}},
    {IDC_DO2_AUTO, {"DO2 Auto", nullptr}},
    {IDC_DO3_AUTO, {"DO3 Auto", nullptr}},
    {IDC_DO1_INTERVAL, {"DO1 Interval", kTenths}},
    {IDC_DO2_INTERVAL, {"DO2 Interval", kTenths}},
    {IDC_DO3_INTERVAL, {"DO3 Interval", kTenths}},
};

} // namespace

AccessibleText AccessibleTextOf(int control) {
    AccessibleText text{};
    for (const ControlText& entry : kControlTexts)
        if (entry.control == control)
            text = entry.text;
    for (const DialogTemplate& dialog : DialogTemplates())
        for (const ControlTemplate& label : dialog.controls)
            if (text.name == nullptr && label.labelFor == control)
                text.name = label.text;
    return text;
}
