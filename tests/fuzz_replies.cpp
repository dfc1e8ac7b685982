// libFuzzer target: any byte stream from the unit, fed through the reply
// routing and every handler, with the console's state and its real widgets.
// Each stream comes through one end of a socket pair, and ends there; what the
// handlers send goes nowhere: unitSocket stays 0.
#include "console/console.h"
#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "console/replies/replies.h"
#include "resources/resource_ids.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>

namespace {

// More than any stream the fuzzer makes, and less than a socket pair holds.
constexpr std::size_t kLongestStream = 64 * 1024;
constexpr std::uint64_t kConnection = 1;

HWND Start() {
    static HWND mainWindow = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "fuzz_replies";
        static char* argv[] = {name, nullptr};
        platform::CreateApplication(argc, argv);
        // Hidden, the window is spared painting: the lamps and texts are
        // set all the same, and the suite looks at what they show.
        HWND window = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr, MainWindowProc, 0);
        // The message for a model without pulse mode is answered at once.
        platform::AnswerMessageBoxesAtOnce(true);
        return window;
    }();
    return mainWindow;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HWND mainWindow = Start();
    SOCKET s = platform::SocketReading(data, std::min(size, kLongestStream));
    if (s == INVALID_SOCKET)
        std::abort();
    consoleState.connectionNumber = kConnection; // refused models close it
    ReadRepliesFrom({kConnection, s});
    for (int firstByte; (firstByte = ReadReplyByte()) != kReplyReadFailed;)
        DispatchReply(mainWindow, static_cast<BYTE>(firstByte));
    closesocket(s);
    QApplication::processEvents();
    return 0;
}
