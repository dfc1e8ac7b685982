// Each control named for screen readers after the label that names it on screen.
#include "console/console.h"
#include "platform/accessibility.h"
#include "resources/accessible_texts.h"
#include "resources/resource_ids.h"
#include "resources/templates.h"

// Every control of the dialog is named for screen readers as the operator
// reads it off the screen. A reader would otherwise take the text just
// before the control in the template, which for several is another's label.
void DescribeControls(HWND dialog) {
    for (const DialogTemplate& source : DialogTemplates())
        for (const ControlTemplate& control : source.controls) {
            HWND window = control.id == IDC_STATIC ? nullptr : GetDlgItem(dialog, control.id);
            if (window == nullptr)
                continue;
            AccessibleText text = AccessibleTextOf(control.id);
            if (text.name != nullptr)
                SetAccessibleName(window, text.name);
            if (text.description != nullptr)
                SetAccessibleDescription(window, text.description);
            if (text.kind != AccessibleText::Kind::Plain) {
                SetAccessibleKind(window, text.kind == AccessibleText::Kind::Indicator ? ReaderKind::Indicator
                                                                                      : ReaderKind::Toggle);
                SetAccessibleOn(window, false); // nothing is on before the unit says so
            }
        }
}
