// What the Linux platform layer offers beyond the Windows operations: setting
// up the application, an orderly end, and looking inside for the tests.
#pragma once

#include "win32/windows_api.h"

#include <cstddef>

class QApplication;
class QWidget;

namespace platform {

// Creates the Qt application the windows live in.
QApplication* CreateApplication(int& argc, char** argv);

// Ends the application once the console's main window has ended; returns
// result, or ends the process with it. The order is told where it is defined.
int EndApplication(QApplication* application, int result);
bool WaitForThreadsToEnd(int milliseconds);
int RunningThreadCount();

// For tests.
QWidget* WidgetOf(HWND window);
HWND HandleOf(QWidget* widget);
int TimerInterval(HWND window, UINT_PTR id); // -1 when the timer is not running
// A read waits on s, and s has received exactly as many bytes as its peer sent.
bool ReceiverIdle(SOCKET s, long long bytesSentByPeer);
int OpenSocketCount();
// Threads waiting for the user-interface thread to carry out a window operation.
int HandOversWaiting();
// Window operations asked for since start-up, from any thread.
long long WindowOperationsCarriedOut();
// On: MessageBoxA returns OK at once, as if the operator had answered the box
// the moment it opened, and shows nothing.
void AnswerMessageBoxesAtOnce(bool atOnce);
// A socket whose reads give these bytes and then fail, as a connection that
// its peer closed after sending them; INVALID_SOCKET when size is more than
// a socket pair holds at once.
SOCKET SocketReading(const std::uint8_t* bytes, std::size_t size);
// On: socket() hands out the handle closed last, as Winsock does. Off, as the
// layer starts: a handle is never handed out twice.
void ReuseSocketHandles(bool reuse);

} // namespace platform
