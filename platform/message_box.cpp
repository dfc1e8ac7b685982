#include "platform/qt_windows.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>

namespace platform {

namespace {

QList<QPointer<QMessageBox>> openMessageBoxes;

} // namespace

// When the main window ends, a message box still open over it ends too.
void CloseOpenMessageBoxes() {
    for (const QPointer<QMessageBox>& box : openMessageBoxes)
        if (box)
            box->done(0);
}

} // namespace platform

using namespace platform;

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return OnUiThread([&]() -> int {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        if (type & MB_ICONERROR)
            icon = QMessageBox::Critical;
        else if (type & MB_ICONINFORMATION)
            icon = QMessageBox::Information;
        // Without a caption of its own a message box is captioned "Error".
        QMessageBox box(icon, QString::fromUtf8(caption != nullptr ? caption : "Error"),
                        QString::fromUtf8(text != nullptr ? text : ""), QMessageBox::Ok, WidgetOf(owner));
        openMessageBoxes.append(&box);
        box.exec();
        openMessageBoxes.removeAll(&box);
        return IDOK;
    });
}
