// The console's entry point: the main window run modally, then the receivers waited for.
#include "console/connection.h"
#include "console/console.h"
#include "console/console_state.h"
#include "resources/resource_ids.h"

namespace {

// Closing the main window closes the connection; its receiver then ends by
// itself within moments. One that does not (stuck in the network stack) must
// not meet the process's static objects taken down under it: the process
// then ends at once, which stops every thread first.
constexpr DWORD kReceiversEndWithinMs = 2000;
constexpr UINT kReceiverStuckStatus = 1;

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    consoleState.instance = instance;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr, MainWindowProc, 0);
    if (!WaitForReceiversToEnd(kReceiversEndWithinMs))
        ExitProcess(kReceiverStuckStatus);
    return 0;
}
