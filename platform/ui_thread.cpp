// The one hand-over of window work to the user-interface thread, marked for ThreadSanitizer.
#include "platform/qt_windows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

namespace {

struct HandOver {
    bool running = false;
    bool done = false;
    bool abandoned = false;
};

std::mutex handOverMutex;
std::condition_variable handOverDone;
bool uiStopped = false;
int waitingCallers = 0;
std::atomic<long long> operationsCarriedOut{0};

// The hand-over passes through Qt's event queue, whose locks ThreadSanitizer
// cannot see in Debian's uninstrumented Qt. The event is marked as released
// when posted and acquired when it runs, so that everything the posting
// thread did before is seen to happen before the work, and a real race
// between the two threads is still reported.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
void MarkPosted(void* event) { __tsan_release(event); }
void MarkRun(void* event) { __tsan_acquire(event); }
#else
void MarkPosted(void*) {}
void MarkRun(void*) {}
#endif

// A window operation handed to the user-interface thread, as an event of our
// own: built whole on the posting thread before Qt sees it.
class WorkEvent : public QEvent {
public:
    static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
    explicit WorkEvent(std::function<void()> run) : QEvent(kType), run(std::move(run)) {}
    std::function<void()> run;
};

// Lives on the user-interface thread and runs the work events sent to it.
class WorkRunner : public QObject {
public:
    bool event(QEvent* event) override {
        MarkRun(event); // before anything of the event is read
        if (event->type() != WorkEvent::kType)
            return QObject::event(event);
        static_cast<WorkEvent*>(event)->run();
        return true;
    }
};

WorkRunner* workRunner = nullptr;

} // namespace

void RunOnUiThread(const std::function<void()>& work) {
    operationsCarriedOut.fetch_add(1, std::memory_order_relaxed);
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        work();
        return;
    }
    auto handOver = std::make_shared<HandOver>();
    {
        std::lock_guard lock(handOverMutex);
        if (uiStopped)
            return;
    }
    // The work runs from the UI thread's event queue, also while that thread
    // sits in a nested loop such as a modal message box.
    auto* event = new WorkEvent([handOver, &work] {
        {
            std::lock_guard lock(handOverMutex);
            if (handOver->abandoned)
                return;
            handOver->running = true;
        }
        work();
        {
            std::lock_guard lock(handOverMutex);
            handOver->done = true;
        }
        handOverDone.notify_all();
    });
    MarkPosted(event);
    QCoreApplication::postEvent(workRunner, event);
    std::unique_lock lock(handOverMutex);
    ++waitingCallers;
    handOverDone.wait(lock, [&] { return handOver->done || (uiStopped && !handOver->running); });
    --waitingCallers;
    if (!handOver->done)
        handOver->abandoned = true;
}

void PostToUiThread(std::function<void()> work) {
    auto* event = new WorkEvent(std::move(work));
    MarkPosted(event);
    QCoreApplication::postEvent(workRunner, event);
}

long long WindowOperationsCarriedOut() { return operationsCarriedOut.load(std::memory_order_relaxed); }

int HandOversWaiting() {
    std::lock_guard lock(handOverMutex);
    return waitingCallers;
}

void StopUiThreadWork() {
    {
        std::lock_guard lock(handOverMutex);
        uiStopped = true;
    }
    handOverDone.notify_all();
}

void StartUiThreadWork() {
    if (workRunner == nullptr)
        workRunner = new WorkRunner; // on the user-interface thread, for the process's life
    std::lock_guard lock(handOverMutex);
    uiStopped = false;
}

} // namespace platform
