// The cost of one window operation made from another thread: it is carried
// out on the user-interface thread while the caller waits. Every reply the
// console handles makes one or more of them. Beside it, the bare hand-over of
// the same shape, its physical limit here: the caller wakes a thread that
// sleeps in poll, as the user-interface thread sleeps in its event loop, and
// that thread wakes the caller through a condition variable.
#include "bench/hand_over.h"
#include "bench/console_driver.h"
#include "bench/relay.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int kOperations = 20000;
constexpr double kGoal = 1.25; // the window operation within this many bare hand-overs

struct Cost {
    double wallMicroseconds;
    double cpuMicroseconds; // both threads
};

Cost WindowOperation() {
    ConsoleDriver console;
    HWND mainWindow = platform::HandleOf(console.Control(IDC_COUNT)->parentWidget());
    QEventLoop loop;
    double cpuFrom = ProcessCpuSeconds();
    Clock::time_point from = Clock::now();
    std::thread caller([&] {
        for (int i = 0; i < kOperations; ++i)
            IsDlgButtonChecked(mainWindow, IDC_COUNT_AUTO);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    caller.join();
    double wall = std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    return {wall / kOperations, (ProcessCpuSeconds() - cpuFrom) * 1e6 / kOperations};
}

Cost BareHandOver() {
    int wake = ::eventfd(0, EFD_CLOEXEC);
    std::mutex mutex;
    std::condition_variable answered;
    long long done = 0;
    std::thread sleeper([&] {
        for (int i = 0; i < kOperations; ++i) {
            pollfd waiting{wake, POLLIN, 0};
            ::poll(&waiting, 1, -1);
            std::uint64_t count;
            if (::read(wake, &count, sizeof count) != sizeof count)
                break;
            {
                std::lock_guard lock(mutex);
                ++done;
            }
            answered.notify_one();
        }
    });
    double cpuFrom = ProcessCpuSeconds();
    Clock::time_point from = Clock::now();
    for (int i = 1; i <= kOperations; ++i) {
        std::uint64_t one = 1;
        if (::write(wake, &one, sizeof one) != sizeof one)
            break;
        std::unique_lock lock(mutex);
        answered.wait(lock, [&] { return done == i; });
    }
    double wall = std::chrono::duration<double, std::micro>(Clock::now() - from).count();
    double cpu = (ProcessCpuSeconds() - cpuFrom) * 1e6;
    sleeper.join();
    ::close(wake);
    return {wall / kOperations, cpu / kOperations};
}

} // namespace

void ReportHandOver() {
    Cost window = WindowOperation();
    Cost bare = BareHandOver();
    std::printf("  one window operation from another thread: %.1f us, CPU %.1f us (both threads)\n",
                window.wallMicroseconds, window.cpuMicroseconds);
    std::printf("  bare hand-over, poll and condition variable: %.1f us, CPU %.1f us (both threads)\n",
                bare.wallMicroseconds, bare.cpuMicroseconds);
    double ratio = window.wallMicroseconds / bare.wallMicroseconds;
    std::printf("  window operation / bare hand-over: %.2f (goal: at most %.2f, %s)\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "missed");
}
