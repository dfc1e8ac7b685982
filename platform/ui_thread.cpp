#include "platform/qt_windows.h"

#include <QCoreApplication>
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
    QMetaObject::invokeMethod(
        application,
        [handOver, &work] {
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
        },
        Qt::QueuedConnection);
    std::unique_lock lock(handOverMutex);
    ++waitingCallers;
    handOverDone.wait(lock, [&] { return handOver->done || (uiStopped && !handOver->running); });
    --waitingCallers;
    if (!handOver->done)
        handOver->abandoned = true;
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
    std::lock_guard lock(handOverMutex);
    uiStopped = false;
}

} // namespace platform
