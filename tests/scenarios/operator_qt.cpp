/*
 * Acts as the operator on the Qt side: each handle is turned into its widget, which is then
 * clicked, focused, read or drawn directly. PressButton() and HandleWindowEvents() start a shared
 * timer that answers message boxes and passes their texts to RecordMessageBox().
 * StopAnsweringMessageBoxes() must end the scenario, or the timer goes on answering. The functions
 * touch widgets on the calling thread, so they belong on the user-interface thread, except
 * ShownMainWindow(), which hands its search over to it.
 */
#include "tests/scenarios/operator.h"

#include "console/console.h"
#include "platform/platform_runtime.h"
#include "platform/qt_windows.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>



bool IsEnabled(HWND control) {
    QWidget* widget = platform::WidgetOf(control);
    return widget != nullptr && widget->isEnabled();
}

bool IsShown(HWND window) {
    QWidget* widget = platform::WidgetOf(window);
    return widget != nullptr && widget->isVisible();
}

namespace {

// A message box runs its own event loop, out of the scenario's reach, so a
// timer inside that loop reads and answers it.
QTimer* watcher = nullptr; // while a scenario runs

// Called again and again during a scenario; a running timer is left alone.
void WatchMessageBoxes() {
    if (watcher != nullptr)
        return;
    watcher = new QTimer(QApplication::instance());
    QObject::connect(watcher, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            RecordMessageBox(box->windowTitle().toStdString(), box->text().toStdString());
            // Closing the box ends its loop and keeps the next tick from recording it a second
            // time.
            box->done(QMessageBox::Ok);
        }
    });
    watcher->start(5);
}

} // namespace

bool PressButton(HWND button) {
    auto* widget = qobject_cast<QAbstractButton*>(platform::WidgetOf(button));
    if (widget == nullptr || !widget->isEnabled())
        return false;
    WatchMessageBoxes(); // a box the press opens runs its own loop
    // Returns after the click has been handled, including the loop of a box it opened.
    widget->click();
    return true;
}

void HandleWindowEvents() {
    WatchMessageBoxes();
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void StopAnsweringMessageBoxes() {
    delete watcher;
    watcher = nullptr;
    ForgetMessageBoxes();
}

namespace {

std::string ReaderText(HWND control, QAccessible::Text kind) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(platform::WidgetOf(control));
    return reader != nullptr ? reader->text(kind).toStdString() : std::string();
}

} // namespace

std::string ReaderName(HWND control) { return ReaderText(control, QAccessible::Name); }
std::string ReaderDescription(HWND control) { return ReaderText(control, QAccessible::Description); }

bool ReaderOn(HWND control) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(platform::WidgetOf(control));
    return reader != nullptr && reader->state().checked;
}

void FocusOn(HWND control) {
    QWidget* widget = platform::WidgetOf(control);
    // The application's focus widget lies in the active window, so the window is activated before
    // the control gets the focus.
    QApplication::setActiveWindow(widget->window());
    widget->setFocus(Qt::OtherFocusReason);
}

HWND FocusedControl() { return platform::HandleOf(QApplication::focusWidget()); }

void PressKey(Key key) {
    // In the order of the Key enumerators, which index this array.
    constexpr Qt::Key kKeys[] = {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape};
    if (QWidget* focused = QApplication::focusWidget())
        QTest::keyClick(focused, kKeys[static_cast<int>(key)]);
}

bool ReceiverWaitsForWindow() { return platform::HandOversWaiting() > 0; }

COLORREF ShownColour(HWND control) {
    QImage image = platform::WidgetOf(control)->grab().toImage();
    QRgb pixel = image.pixel(image.width() / 2, image.height() / 2);
    // A COLORREF keeps red in the lowest byte, the reverse of QRgb: pure red is 0x0000FF.
    return static_cast<COLORREF>(qRed(pixel) | qGreen(pixel) << 8 | qBlue(pixel) << 16);
}

HWND ShownMainWindow() {
    return platform::OnUiThread([]() -> HWND {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->windowTitle() == "Korrin V1.01")
                return platform::HandleOf(window);
        return nullptr;
    });
}

void CloseMainWindow(HWND mainWindow) {
    if (platform::WidgetOf(mainWindow) != nullptr)
        MainWindowProc(mainWindow, WM_CLOSE, 0, 0);
    // Deferred deletions otherwise wait for an event loop, and the window would live on into the
    // next scenario.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
