// libFuzzer target: any byte stream from the unit, fed through the reply
// routing and every handler, with the console's state and its real widgets.
// Each stream comes through one end of a socket pair, and ends there; what the
// handlers send goes nowhere: unitSocket stays 0.
#include "console/console.h"
#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "protocol/replies.h"
#include "resources/resource_ids.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// More than any stream the fuzzer makes, and less than a socket pair holds
// before a write would wait for the reader.
constexpr std::size_t kLongestStream = 64 * 1024;
constexpr std::uint64_t kConnection = 1;

HWND Start() {
    static HWND mainWindow = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz_replies";
        static char* argv[] = {name, nullptr};
        platform::CreateApplication(argc, argv);
        HWND window = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr, MainWindowProc, 0);
        ShowWindow(window, SW_SHOW);
        // The message for a model without pulse mode is answered at once.
        auto* answer = new QTimer;
        QObject::connect(answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });
        answer->start(0);
        return window;
    }();
    return mainWindow;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HWND mainWindow = Start();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();
    size = std::min(size, kLongestStream);
    if (write(ends[1], data, size) != static_cast<ssize_t>(size))
        std::abort();
    close(ends[1]); // after the stream, every read fails
    SOCKET s = platform::AdoptDescriptor(ends[0]);
    consoleState.connectionNumber = kConnection; // refused models close it
    ReadRepliesFrom({kConnection, s});
    for (int firstByte; (firstByte = ReadReplyByte()) != kReplyReadFailed;)
        DispatchReply(mainWindow, static_cast<BYTE>(firstByte));
    closesocket(s);
    QApplication::processEvents();
    return 0;
}
