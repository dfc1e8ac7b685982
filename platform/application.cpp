#include "platform/platform_runtime.h"
#include "platform/qt_windows.h"

#include <QApplication>

namespace platform {

// Fusion looks the same on every Linux desktop and on the virtual display.
QApplication* CreateApplication(int& argc, char** argv) {
    QApplication::setStyle("Fusion");
    auto* application = new QApplication(argc, argv);
    StartUiThreadWork();
    return application;
}

void ShutDownUi(int milliseconds) {
    StopUiThreadWork();
    WaitForThreadsToEnd(milliseconds);
}

} // namespace platform
