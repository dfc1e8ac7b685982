// Message boxes, and closing any still open when the console ends.
#include "platform/qt_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QPointer>

namespace platform {

namespace {

QList<QPointer<QMessageBox>> openMessageBoxes;
bool answerAtOnce = false;

} // namespace

// When the main window ends, a message box still open over it ends too.
void CloseOpenMessageBoxes() {
    for (const QPointer<QMessageBox>& box : openMessageBoxes)
        if (box)
            box->done(0);
}

void AnswerMessageBoxesAtOnce(bool atOnce) { answerAtOnce = atOnce; }

} // namespace platform

using namespace platform;

// A box over a window that has ended is not shown. The box lives on the heap
// under a guard: should its owner be destroyed while it is open, the box goes
// with it and the call returns.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return OnUiThread([&]() -> int {
        QWidget* ownerWidget = WidgetOf(owner);
        if (auto* dialog = dynamic_cast<DialogWindow*>(ownerWidget); (dialog != nullptr && dialog->ended) || answerAtOnce)
            return IDOK;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        if (type & MB_ICONERROR)
            icon = QMessageBox::Critical;
        else if (type & MB_ICONINFORMATION)
            icon = QMessageBox::Information;
        // Without a caption of its own a message box is captioned "Error".
        QPointer<QMessageBox> box = new QMessageBox(icon, QString::fromUtf8(caption != nullptr ? caption : "Error"),
                                                    QString::fromUtf8(text != nullptr ? text : ""), QMessageBox::Ok,
                                                    ownerWidget);
        // The text shows as written, never read as markup; the button has no
        // icon, as on Windows.
        box->setTextFormat(Qt::PlainText);
        box->button(QMessageBox::Ok)->setIcon(QIcon());
        openMessageBoxes.append(box);
        box->exec();
        openMessageBoxes.removeAll(box);
        delete box;
        // Windows activates the owner again, and its dialog manager gives the
        // focus back: to the control that had it, or, with none, to the
        // first tab stop. Not every platform of Qt's activates it.
        if (auto* dialog = dynamic_cast<DialogWindow*>(WidgetOf(owner)); dialog != nullptr && !dialog->ended) {
            dialog->activateWindow();
            QWidget* focused = QApplication::focusWidget();
            if (focused == nullptr || focused == dialog || focused->window() != dialog)
                if (QWidget* first = dialog->FirstTabStop())
                    first->setFocus(Qt::ActiveWindowFocusReason);
        }
        return IDOK;
    });
}
