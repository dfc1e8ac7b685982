// The lamps: repainted only when their state changes, and told to readers as they change.
#include "console/console.h"
#include "console/console_state.h"
#include "platform/accessibility.h"
#include "resources/resource_ids.h"

namespace {

// Readers get the state the colour shows, as it changes, and an output's
// Send button the state of its output. A hidden panel's lamps are told too:
// they are painted only once it shows.
void TellReaders(HWND panel, HWND control, bool lit) {
    SetAccessibleOn(control, lit);
    for (int j = 0; j < consoleState.doCount; ++j)
        if (control == GetDlgItem(panel, IDC_DO_LAMP_FIRST + j))
            SetAccessibleOn(GetDlgItem(panel, IDC_DO1_SEND + j), lit);
}

} // namespace

// Repaints a lamp at once, background included; it takes its colour from the
// lamp states, which the caller has already stored.
void RepaintLamp(HWND panel, int lamp) {
    HWND control = GetDlgItem(panel, lamp);
    if (lamp >= IDC_DO_LAMP_FIRST && lamp < IDC_DO_LAMP_FIRST + consoleState.doCount)
        TellReaders(panel, control, consoleState.doLit[lamp - IDC_DO_LAMP_FIRST] != 0);
    else if (lamp >= IDC_DI_LAMP_FIRST && lamp < IDC_DI_LAMP_FIRST + consoleState.diCount)
        TellReaders(panel, control, consoleState.diLit[lamp - IDC_DI_LAMP_FIRST] != 0);
    InvalidateRect(control, nullptr, TRUE);
    UpdateWindow(control);
}

// The lamps in use are found by the identified model's counts and the ids of
// the asking panel. Any other edit field is drawn in the default colours.
HBRUSH PaintLamp(HWND panel, HWND control, HDC context) {
    int lit = -1;
    for (int i = 0; i < consoleState.diCount && lit < 0; ++i)
        if (control == GetDlgItem(panel, IDC_DI_LAMP_FIRST + i))
            lit = consoleState.diLit[i] != 0;
    for (int j = 0; j < consoleState.doCount && lit < 0; ++j)
        if (control == GetDlgItem(panel, IDC_DO_LAMP_FIRST + j))
            lit = consoleState.doLit[j] != 0;
    if (lit < 0)
        return nullptr;
    TellReaders(panel, control, lit != 0);
    SetTextColor(context, lit ? consoleState.litColour : consoleState.darkColour);
    return lit ? consoleState.litBrush : consoleState.darkBrush;
}
