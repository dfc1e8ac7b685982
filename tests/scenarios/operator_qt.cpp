#include "tests/scenarios/operator.h"

#include "console/console.h"
#include "platform/platform_runtime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QWidget>

bool PressButton(HWND button) {
    auto* widget = qobject_cast<QAbstractButton*>(platform::WidgetOf(button));
    if (widget == nullptr || !widget->isEnabled())
        return false;
    widget->click();
    return true;
}

bool IsEnabled(HWND control) {
    QWidget* widget = platform::WidgetOf(control);
    return widget != nullptr && widget->isEnabled();
}

bool IsShown(HWND window) {
    QWidget* widget = platform::WidgetOf(window);
    return widget != nullptr && widget->isVisible();
}

void HandleWindowEvents() { QApplication::processEvents(QEventLoop::AllEvents, 5); }

COLORREF ShownColour(HWND control) {
    QImage image = platform::WidgetOf(control)->grab().toImage();
    QRgb pixel = image.pixel(image.width() / 2, image.height() / 2);
    return static_cast<COLORREF>(qRed(pixel) | qGreen(pixel) << 8 | qBlue(pixel) << 16);
}

void CloseMainWindow(HWND mainWindow) {
    if (platform::WidgetOf(mainWindow) != nullptr)
        MainWindowProc(mainWindow, WM_CLOSE, 0, 0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
