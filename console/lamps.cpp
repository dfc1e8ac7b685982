#include "console/console.h"
#include "console/console_state.h"
#include "platform/accessibility.h"
#include "resources/resource_ids.h"

// Repaints a lamp at once, background included; it takes its colour from the
// lamp states, which the caller has already stored.
void RepaintLamp(HWND panel, int lamp) {
    HWND control = GetDlgItem(panel, lamp);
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
    // Readers get the state the colour shows.
    SetAccessibleDescription(control, lit ? "on" : "off");
    SetTextColor(context, lit ? consoleState.litColour : consoleState.darkColour);
    return lit ? consoleState.litBrush : consoleState.darkBrush;
}
