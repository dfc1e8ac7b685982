#include "platform/qt_windows.h"

#include <QTimer>

namespace platform {

namespace {

// A window timer lives as a child of its window, so it ends with the window.
// Each keeps its own phase, as on Windows: Qt's default coarse timers drift
// into step with each other, and then the three output toggles at one
// interval fire together, each working from an output state its neighbour
// is about to change.
class WindowTimer : public QTimer {
public:
    WindowTimer(QWidget* window, UINT_PTR id) : QTimer(window), id(id) { setTimerType(Qt::PreciseTimer); }
    const UINT_PTR id;
};

WindowTimer* FindTimer(QWidget* window, UINT_PTR id) {
    for (WindowTimer* timer : window->findChildren<WindowTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->id == id)
            return timer;
    return nullptr;
}

} // namespace

int TimerInterval(HWND window, UINT_PTR id) {
    return OnUiThread([&]() -> int {
        QWidget* widget = WidgetOf(window);
        WindowTimer* timer = widget != nullptr ? FindTimer(widget, id) : nullptr;
        return timer != nullptr && timer->isActive() ? timer->interval() : -1;
    });
}

} // namespace platform

using namespace platform;

// A second SetTimer with the same window and id replaces the first, as on
// Windows. The handle returned is the id.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
    return OnUiThread([&]() -> UINT_PTR {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr || id == 0)
            return 0;
        WindowTimer* timer = FindTimer(widget, id);
        if (timer == nullptr) {
            timer = new WindowTimer(widget, id);
            QObject::connect(timer, &QTimer::timeout, widget, [window, id, proc] {
                proc(window, 0x0113 /* WM_TIMER */, id, 0);
            });
        }
        timer->start(static_cast<int>(std::min<UINT>(milliseconds, 0x7FFFFFFF)));
        return id;
    });
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        WindowTimer* timer = widget != nullptr ? FindTimer(widget, id) : nullptr;
        if (timer == nullptr)
            return FALSE;
        delete timer;
        return TRUE;
    });
}
