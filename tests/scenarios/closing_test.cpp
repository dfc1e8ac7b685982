// The operator closes the console while it is connected, through the
// console's own entry point: by the time the entry point returns, the
// connection's receiver has ended, so nothing the process takes down as it
// ends can be in use. The operator and the unit act from a second thread,
// as the entry point holds the user-interface thread in the main window.
#include "console/connection.h"
#include "console/console_state.h"
#include "resources/resource_ids.h"
#include "tests/scenarios/operator.h"
#include "tests/support/scripted_unit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

namespace {

enum class WhileConnected { Idle, UnitDrops, UnitFloods };

struct Closing {
    const char* name;
    WhileConnected unit;
};

void PrintTo(const Closing& closing, std::ostream* out) { *out << closing.name; }

// The operator connects to the unit, the unit identifies itself as a
// pulse-counting model and does what the case asks, and the operator closes
// the window.
void ConnectAndClose(ScriptedUnit& unit, WhileConnected whileConnected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    HWND mainWindow = nullptr;
    while ((mainWindow = ShownMainWindow()) == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (mainWindow == nullptr)
        return ADD_FAILURE() << "the main window never opened";
    SetDlgItemTextA(mainWindow, IDC_ADDRESS, "127.0.0.1");
    SetDlgItemTextA(mainWindow, IDC_PORT, std::to_string(unit.Port()).c_str());
    PostMessageA(mainWindow, WM_COMMAND, MAKEWPARAM(IDC_CONNECT, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(mainWindow, IDC_CONNECT)));
    bool identified = unit.Accept() && HexBytes(unit.Receive(2)) == "55 55";
    if (identified) {
        unit.Send(FromHex("0E 03"));
        identified = HexBytes(unit.Receive(3)) == "E0 00 E4";
    }
    if (identified) {
        unit.Send(FromHex("E4 00"));
        identified = HexBytes(unit.Receive(1)) == "E6";
    }
    EXPECT_TRUE(identified) << "the console did not identify the unit";
    if (whileConnected == WhileConnected::UnitDrops) {
        unit.Close();
    } else if (whileConnected == WhileConnected::UnitFloods) {
        const Bytes reply = FromHex("F5 00 00 00 01");
        Bytes flood;
        for (int i = 0; i < 20000; ++i)
            flood.insert(flood.end(), reply.begin(), reply.end());
        unit.Send(flood);
    }
    PostMessageA(mainWindow, WM_CLOSE, 0, 0);
}

class ClosingTheConsole : public ::testing::TestWithParam<Closing> {};

TEST_P(ClosingTheConsole, TheReceiverHasEndedWhenTheEntryPointReturns) {
    HandleWindowEvents(); // answers a "Connection lost." box the drop may open
    ScriptedUnit unit([] {});
    std::thread operatorAndUnit(ConnectAndClose, std::ref(unit), GetParam().unit);
    char noArguments[] = "";
    int status = WinMain(consoleState.instance, nullptr, noArguments, SW_SHOW);
    operatorAndUnit.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(WaitForReceiversToEnd(0)) << "a receiver was still running";
    DeleteObject(consoleState.countFont.exchange(nullptr));
    StopAnsweringMessageBoxes();
}

constexpr Closing kClosings[] = {
    {"Idle", WhileConnected::Idle},
    {"AsTheUnitDrops", WhileConnected::UnitDrops},
    {"DuringAFlood", WhileConnected::UnitFloods},
};

INSTANTIATE_TEST_SUITE_P(WhileConnected, ClosingTheConsole, ::testing::ValuesIn(kClosings),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
