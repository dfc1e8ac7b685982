// libFuzzer target: any byte stream from the unit, fed through the reply
// routing and every handler, with the console's state and its real widgets.
// What the handlers send goes nowhere: unitSocket stays 0.
#include "console/console.h"
#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "protocol/replies.h"
#include "resources/resource_ids.h"
#include "tests/connected_socket.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>

namespace {

struct Console {
    HWND mainWindow = nullptr;
    FakeUnit unit;
};

Console& Start() {
    static Console* console = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz_replies";
        static char* argv[] = {name, nullptr};
        platform::CreateApplication(argc, argv);
        auto* started = new Console;
        started->mainWindow = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr,
                                                 MainWindowProc, 0);
        ShowWindow(started->mainWindow, SW_SHOW);
        // The message for a model without pulse mode is answered at once.
        auto* answer = new QTimer;
        QObject::connect(answer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->done(QMessageBox::Ok);
        });
        answer->start(0);
        return started;
    }();
    return *console;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Console& console = Start();
    SOCKET s = ConnectedSocket(console.unit);
    console.unit.Send(Bytes(data, data + size));
    console.unit.Close(); // after the input, every read fails
    consoleState.connectionNumber = 1; // refused models close it
    ReadRepliesFrom({1, s});
    for (int firstByte; (firstByte = ReadReplyByte()) != kReplyReadFailed;)
        DispatchReply(console.mainWindow, static_cast<BYTE>(firstByte));
    closesocket(s);
    QApplication::processEvents();
    return 0;
}
