// What the Linux platform layer offers beyond the Windows operations: setting
// up the application, an orderly end, and looking inside for the tests.
#pragma once

#include "platform/windows_api.h"

class QApplication;
class QWidget;

namespace platform {

// Creates the Qt application the windows live in.
QApplication* CreateApplication(int& argc, char** argv);

// Lets other threads' window operations stop waiting, then waits up to the
// given time for the threads started with _beginthreadex to end.
void ShutDownUi(int milliseconds);
bool WaitForThreadsToEnd(int milliseconds);
int RunningThreadCount();

// For tests.
QWidget* WidgetOf(HWND window);
HWND HandleOf(QWidget* widget);
int TimerInterval(HWND window, UINT_PTR id); // -1 when the timer is not running
// A read waits on s, and s has received exactly as many bytes as its peer sent.
bool ReceiverIdle(SOCKET s, long long bytesSentByPeer);
int OpenSocketCount();

} // namespace platform
