// The cost of one window operation made from another thread: it is carried
// out on the user-interface thread while the caller waits. Every reply the
// console handles makes one or more of them.
#include "bench/hand_over.h"
#include "bench/console_driver.h"
#include "bench/relay.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>
#include <thread>

namespace {

constexpr int kOperations = 20000;

} // namespace

void ReportHandOver() {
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
    double wall = std::chrono::duration<double, std::micro>(Clock::now() - from).count() / kOperations;
    double cpu = (ProcessCpuSeconds() - cpuFrom) * 1e6 / kOperations;
    std::printf("  one window operation from another thread: %.1f us, CPU %.1f us (both threads)\n", wall, cpu);
}
