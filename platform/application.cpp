// The application object, the message pump calls over Qt's event loop, and the process's end.
#include "platform/platform_runtime.h"
#include "platform/qt_windows.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QProxyStyle>
#include <QStyleOptionComplex>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Fusion, which looks the same on every Linux desktop and on the virtual
// display, with drop-down lists that give their text the room a Windows list
// of the same size does: a narrow margin and an arrow as wide as a scroll bar.
class ConsoleStyle : public QProxyStyle {
public:
    ConsoleStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        if (control == CC_ComboBox && (part == SC_ComboBoxEditField || part == SC_ComboBoxArrow)) {
            constexpr int kArrowWidth = 16;
            QRect box = option->rect;
            if (part == SC_ComboBoxArrow)
                return QRect(box.right() - kArrowWidth, box.top() + 1, kArrowWidth, box.height() - 2);
            return box.adjusted(3, 2, -(kArrowWidth + 2), -2);
        }
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
};

} // namespace

QApplication* CreateApplication(int& argc, char** argv) {
    // Qt's own event dispatcher rather than glib's main loop: every window
    // operation of a receiver thread is one pass of the event loop, and
    // Qt's pass makes fewer calls into the kernel. Nothing here needs glib.
    qputenv("QT_NO_GLIB", "1");
    QApplication::setStyle(new ConsoleStyle);
    auto* application = new QApplication(argc, argv);
    InstallAccessibleControls();
    StartUiThreadWork();
    return application;
}

// How the process ends, in this order:
// 1. CloseConsole closes the connection, so its receiver's blocked read
//    fails, and EndDialog ends the main window: a message box still open over
//    it closes with it, and DialogBoxParamA returns (dialogs.cpp).
// 2. The console's entry point waits for its receivers to end, carrying out
//    the window work they wait on meanwhile (connection.cpp).
// 3. Window operations that other threads hand over are no longer carried
//    out: a receiver waiting on one returns at once, as from a window that is
//    gone, and its work is dropped (ui_thread.cpp).
// 4. Threads still running get a moment to end (threads.cpp).
// 5. When all have ended, the application and its windows are deleted.
//    Otherwise the process ends at once, without running destructors, so that
//    no receiver meets an application half taken down.
int EndApplication(QApplication* application, int result) {
    constexpr int kReceiversEndWithinMs = 2000;
    StopUiThreadWork();
    if (!WaitForThreadsToEnd(kReceiversEndWithinMs))
        ExitProcess(static_cast<UINT>(result));
    delete application;
    return result;
}

} // namespace platform

// Qt hands every event to its receiver itself, so no message is ever handed
// out to be dispatched: a look at the queue carries out what waits in it.
BOOL PeekMessageA(MSG*, HWND, UINT, UINT, UINT) {
    QCoreApplication::processEvents();
    return FALSE;
}

INT_PTR DispatchMessageA(const MSG*) { return 0; }

// Only as the console waits: on no handles, for the time given, carrying out
// the events that come meanwhile.
DWORD MsgWaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD milliseconds, DWORD) {
    constexpr DWORD kWaitTimeout = 0x102;
    QEventLoop pause;
    QTimer::singleShot(static_cast<int>(milliseconds), &pause, &QEventLoop::quit);
    pause.exec();
    return kWaitTimeout;
}

// Ends the process at once, without running destructors, so that no thread
// still running meets them.
void ExitProcess(UINT status) {
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(status));
}
