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
constexpr ControlText kControlTexts[] = {
    {IDC_COUNT_INTERVAL, {nullptr, "sec"}},
    {IDC_COUNT, {"Pulse Count", nullptr}},
    {IDC_SETUP_RECEIVE, {nullptr, "Read the set-up"}},
    {IDC_SETUP_SEND, {nullptr, "Write the set-up"}},
    {IDC_COUNT_RECEIVE, {nullptr, "Read the pulse count"}},
    {IDC_PANEL_RECEIVE, {nullptr, "Read the inputs"}},
    {IDC_INPUT_POLL_AUTO, {"DI Auto", nullptr}},
    {IDC_INPUT_POLL_INTERVAL, {"DI Interval x100msec", nullptr}},
    {IDC_DI_LAMP_FIRST + 0, {"DI1", nullptr}},
    {IDC_DI_LAMP_FIRST + 1, {"DI2", nullptr}},
    {IDC_DI_LAMP_FIRST + 2, {"DI3", nullptr}},
    {IDC_DI_LAMP_FIRST + 3, {"DI4", nullptr}},
    {IDC_DI_LAMP_FIRST + 4, {"DI5", nullptr}},
    {IDC_DO_LAMP_FIRST + 0, {"DO1", nullptr}},
    {IDC_DO_LAMP_FIRST + 1, {"DO2", nullptr}},
    {IDC_DO_LAMP_FIRST + 2, {"DO3", nullptr}},
    {IDC_DO1_SEND, {nullptr, "Toggle DO1"}},
    {IDC_DO2_SEND, {nullptr, "Toggle DO2"}},
    {IDC_DO3_SEND, {nullptr, "Toggle DO3"}},
    {IDC_DO1_AUTO, {"DO1 Auto", nullptr}},
    {IDC_DO2_AUTO, {"DO2 Auto", nullptr}},
    {IDC_DO3_AUTO, {"DO3 Auto", nullptr}},
    {IDC_DO1_INTERVAL, {"DO1 Interval x100msec", nullptr}},
    {IDC_DO2_INTERVAL, {"DO2 Interval x100msec", nullptr}},
    {IDC_DO3_INTERVAL, {"DO3 Interval x100msec", nullptr}},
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
