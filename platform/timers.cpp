// Window timers: one per window and id, a second SetTimer replacing the first.
#include "platform/qt_windows.h"

#include <QTimer>

#include <algorithm>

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
    TIMERPROC proc = nullptr;
};

// Windows raises shorter intervals to this.
constexpr UINT kShortestInterval = 10;
constexpr UINT WM_TIMER = 0x0113;

// Only our own timers: a window may have other QTimer children, and a cast
// by Qt's type information would take any of them for one of ours.
WindowTimer* FindTimer(QWidget* window, UINT_PTR id) {
    for (QTimer* child : window->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (auto* timer = dynamic_cast<WindowTimer*>(child); timer != nullptr && timer->id == id)
            return timer;
    return nullptr;
}

// A timer without a procedure sends WM_TIMER to its window, as on Windows.
void Expire(QWidget* widget, HWND window, WindowTimer* timer) {
    if (timer->proc != nullptr)
        timer->proc(window, WM_TIMER, timer->id, 0);
    else if (auto* dialog = dynamic_cast<DialogWindow*>(widget))
        dialog->Deliver(WM_TIMER, timer->id, 0);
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

// A second SetTimer with the same window and id replaces the first, its
// procedure and its interval, as on Windows. The handle returned is the id.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC proc) {
    return OnUiThread([&]() -> UINT_PTR {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr || id == 0)
            return 0;
        WindowTimer* timer = FindTimer(widget, id);
        if (timer == nullptr) {
            timer = new WindowTimer(widget, id);
            QObject::connect(timer, &QTimer::timeout, widget, [widget, window, timer] { Expire(widget, window, timer); });
        }
        timer->proc = proc;
        timer->start(static_cast<int>(std::clamp<UINT>(milliseconds, kShortestInterval, 0x7FFFFFFF)));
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
