// Runs every scenario of the table against the platform this test is built
// for: the console's main window, modeless, and a scripted unit on loopback.
#include "console/console.h"
#include "console/console_state.h"
#include "resources/resource_ids.h"
#include "tests/scenarios/operator.h"
#include "tests/support/scripted_unit.h"
#include "tests/scenarios/scenarios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A failing scenario is named by its name, not by its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out);
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

namespace {

// Bytes the console never sends in this order; sent on the console's own
// socket, they tell the unit that everything the console sent before them
// has arrived.
const Bytes kMarker = {0xA5, 0x5A, 0xC3, 0x3C};

// The events are handled between the checks because the receiver's window operations are carried
// out by this thread; merely sleeping would keep the awaited change from happening. Gives up with
// false after 20 seconds. Callers that go on to compare a text ignore the result, so that the
// comparison reports what was really shown.
bool WaitUntil(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        HandleWindowEvents();
    }
    return true;
}

std::string Text(HWND dialog, int id) {
    char text[256];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// Names the step in the trace of a failure, as one Perform() serves all scenarios.
std::string Describe(const Step& step) {
    return std::string(NameOf(step.act)) + (step.window == In::Panel ? " in the panel" : "") +
           ", control " + std::to_string(step.id) + ", \"" + step.text + "\"";
}

class ScenarioTest : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override {
        // consoleState is shared by all scenarios, so a receiver left from the one before must be
        // gone before the state is reset and a new window opened.
        ASSERT_TRUE(WaitUntil([] { return consoleState.receiverThread == 0; }));
        // Forgets the model the previous scenario identified.
        consoleState.diCount = 0;
        consoleState.doCount = 0;
        // Modeless, so that the call returns and the steps can run on this thread, handling the
        // window's events in between.
        mainWindow_ = CreateDialogParamA(consoleState.instance, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr,
                                         MainWindowProc, 0);
        ASSERT_NE(mainWindow_, nullptr);
        ShowWindow(mainWindow_, SW_SHOW);
    }

    // The order matters. The window is closed first, as ReceiveUntilClosed() needs the console's
    // end of the connection to close; whatever arrives until then was not claimed by a step and is
    // a failure. The message box watcher goes last, since closing and waiting may still open a
    // box.
    void TearDown() override {
        CloseMainWindow(mainWindow_);
        if (unit_.Connected()) {
            EXPECT_EQ(HexBytes(unit_.ReceiveUntilClosed()), "") << "the console sent more than the scenario expects";
        }
        EXPECT_TRUE(WaitUntil([] { return consoleState.receiverThread == 0; })) << "the receiver did not end";
        // The exchange leaves nullptr behind, so the next scenario cannot pick up the deleted
        // font.
        DeleteObject(consoleState.countFont.exchange(nullptr));
        StopAnsweringMessageBoxes();
    }

    // Looked up anew for each step, because the active panel depends on the model the unit named;
    // it is nullptr while there is none.
    HWND Window(In window) const { return window == In::Main ? mainWindow_ : consoleState.activePanel.load(); }

    // The text with "{port}" standing for the unit's port.
    std::string WithPort(const char* text) const {
        std::string result = text;
        // Replaces the first "{port}", six characters long; a text without it comes back
        // unchanged.
        if (auto at = result.find("{port}"); at != std::string::npos)
            result.replace(at, 6, std::to_string(unit_.Port()));
        return result;
    }

    void ExpectMessage(const std::string& caption, const std::string& text) {
        std::string shownCaption, shown;
        // A failed ASSERT leaves this function alone, not its caller; the test body notices it
        // through HasFatalFailure() after the step.
        ASSERT_TRUE(WaitUntil([&] { return AnswerMessageBox(mainWindow_, shownCaption, shown); })) << "no message box";
        EXPECT_EQ(shownCaption, caption);
        EXPECT_EQ(shown, text);
    }

    // Whatever the console sent since the last check, made sure of by a
    // marker on its own socket.
    Bytes SentSoFar() {
        // TCP keeps the order of the bytes, so once the marker arrives nothing sent earlier is
        // still under way. This gives a definite answer where waiting for silence would be a
        // guess.
        send(consoleState.unitSocket, reinterpret_cast<const char*>(kMarker.data()), static_cast<int>(kMarker.size()), 0);
        return unit_.ReceiveUntil(kMarker);
    }

    void Perform(const Step& step) {
        HWND dialog = Window(step.window);
        // Some steps use no control, or keep a count in step.id, so a null control is no failure
        // here; the steps that need one find out themselves.
        HWND control = dialog != nullptr ? GetDlgItem(dialog, step.id) : nullptr;
        const std::string text = step.text;
        switch (step.act) {
        case Act::Connect:
            SetDlgItemTextA(mainWindow_, IDC_ADDRESS, "127.0.0.1");
            SetDlgItemTextA(mainWindow_, IDC_PORT, std::to_string(unit_.Port()).c_str());
            ASSERT_TRUE(PressButton(GetDlgItem(mainWindow_, IDC_CONNECT)));
            ASSERT_TRUE(unit_.Accept());
            break;
        case Act::ConnectByKeyboard:
            SetDlgItemTextA(mainWindow_, IDC_ADDRESS, "127.0.0.1");
            SetDlgItemTextA(mainWindow_, IDC_PORT, std::to_string(unit_.Port()).c_str());
            FocusOn(GetDlgItem(mainWindow_, IDC_CONNECT));
            // The key goes to whatever has the focus, so it must not be pressed before the button
            // has it.
            ASSERT_TRUE(WaitUntil([&] { return FocusedControl() == GetDlgItem(mainWindow_, IDC_CONNECT); }));
            PressKey(Key::Return);
            ASSERT_TRUE(unit_.Accept());
            break;
        case Act::Type:
            SetDlgItemTextA(dialog, step.id, WithPort(step.text).c_str());
            break;
        case Act::Press:
            ASSERT_TRUE(PressButton(control)) << "the control is missing or disabled";
            break;
        case Act::UnitSends:
            unit_.Send(FromHex(text));
            break;
        case Act::UnitFloods: {
            // Here step.id is the number of repeats: a two-byte reply with 1000 gives one send of
            // 2000 bytes.
            Bytes reply = FromHex(text), flood;
            for (int i = 0; i < step.id; ++i)
                flood.insert(flood.end(), reply.begin(), reply.end());
            unit_.Send(flood);
            break;
        }
        case Act::UnitCloses:
            unit_.Close();
            break;
        case Act::UnitStopsReading: {
            unit_.StopReading();
            // More than a loopback connection can hold; the send gives up
            // within the console's own bound and leaves the socket full.
            const DWORD small = 4096;
            setsockopt(consoleState.unitSocket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small),
                       sizeof small);
            // 16 << 20 is 16777216 bytes. The send must fall short of that, or fail with -1; if
            // all of it went through, the socket would not be full and the step would prove
            // nothing.
            std::vector<char> filler(16 << 20);
            ASSERT_LT(send(consoleState.unitSocket, filler.data(), static_cast<int>(filler.size()), 0),
                      static_cast<int>(filler.size()));
            break;
        }
        // The last reply and the close come back to back, so the console may meet both at once.
        // The box is waited for first; after it the console must be ready to connect again, with
        // its button back to "Connect" and the panel hidden.
        case Act::UnitClosesAfter:
            unit_.Send(FromHex(text));
            unit_.Close();
            ExpectMessage("Connection lost.", WithPort("IP:127.0.0.1   Port:{port}"));
            EXPECT_TRUE(WaitUntil([&] { return Text(mainWindow_, IDC_CONNECT) == "Connect"; }));
            EXPECT_TRUE(IsEnabled(GetDlgItem(mainWindow_, IDC_CONNECT)));
            EXPECT_FALSE(IsShown(consoleState.ioPanel));
            break;
        case Act::Focus:
            FocusOn(control);
            EXPECT_TRUE(WaitUntil([&] { return FocusedControl() == control; }));
            break;
        case Act::Key:
            // A text other than "Tab" or "Return" counts as Escape.
            PressKey(text == "Tab" ? Key::Tab : text == "Return" ? Key::Return : Key::Escape);
            break;
        // Presses Tab and then shares the check of ExpectFocus, so step.id names the control the
        // focus should reach.
        case Act::TabTo:
            PressKey(Key::Tab);
            [[fallthrough]];
        case Act::ExpectFocus:
            EXPECT_TRUE(WaitUntil([&] { return FocusedControl() == control; }));
            break;
        // Sleeps instead of using WaitUntil(), which would handle the events and so carry out the
        // very operation the receiver is to be held in. It stays waiting until a later step
        // handles events.
        case Act::HoldReceiver: {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ReceiverWaitsForWindow()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the receiver never waited";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            break;
        }
        case Act::ExpectSent:
            // Takes just as many bytes as expected and leaves the rest for later steps. Both sides
            // pass through HexBytes(), so the spacing in the table does not matter.
            ASSERT_EQ(HexBytes(unit_.Receive(FromHex(text).size())), HexBytes(FromHex(text)));
            break;
        // For requests whose number depends on timing: none or many are accepted, but they must be
        // whole. With a repeat of two bytes and five bytes sent, the pieces start at 0, 2 and 4,
        // and the last, one byte long, fails. The step's text must not be empty, as i would then
        // never advance.
        case Act::DropRepeats: {
            Bytes sent = SentSoFar();
            Bytes repeat = FromHex(text);
            for (std::size_t i = 0; i < sent.size(); i += repeat.size())
                ASSERT_EQ(HexBytes(Bytes(sent.begin() + static_cast<long>(i),
                                      sent.begin() + static_cast<long>(std::min(sent.size(), i + repeat.size())))),
                          HexBytes(repeat));
            break;
        }
        // Waits for the console to close the connection, and fails if it sent anything more before
        // that.
        case Act::ExpectClosed:
            EXPECT_EQ(HexBytes(unit_.ReceiveUntilClosed()), "");
            break;
        case Act::ExpectQuiet:
            // Gives the console 20 rounds of events, each waiting up to about 5 milliseconds, to
            // send something it should not; the marker then shows whether it did.
            for (int i = 0; i < 20; ++i)
                HandleWindowEvents();
            EXPECT_EQ(HexBytes(SentSoFar()), "");
            break;
        case Act::ExpectNoConnection:
            EXPECT_FALSE(unit_.HasPendingConnection());
            break;
        case Act::ExpectReaderName:
            // The result is ignored on purpose: after a timeout the next line fails with the name
            // actually read.
            WaitUntil([&] { return ReaderName(control) == text; });
            EXPECT_EQ(ReaderName(control), text);
            break;
        case Act::ExpectReaderDescription:
            WaitUntil([&] { return ReaderDescription(control) == text; });
            EXPECT_EQ(ReaderDescription(control), text);
            break;
        case Act::ExpectReaderOn:
        case Act::ExpectReaderOff: {
            bool on = step.act == Act::ExpectReaderOn;
            EXPECT_TRUE(WaitUntil([&] { return ReaderOn(control) == on; }));
            break;
        }
        case Act::ExpectText:
            WaitUntil([&] { return Text(dialog, step.id) == text; });
            EXPECT_EQ(Text(dialog, step.id), text);
            break;
        case Act::ExpectEnabled:
        case Act::ExpectDisabled: {
            bool enabled = step.act == Act::ExpectEnabled;
            EXPECT_TRUE(WaitUntil([&] { return IsEnabled(control) == enabled; }));
            break;
        }
        case Act::ExpectChecked:
        case Act::ExpectUnchecked: {
            UINT state = step.act == Act::ExpectChecked ? BST_CHECKED : BST_UNCHECKED;
            EXPECT_TRUE(WaitUntil([&] { return IsDlgButtonChecked(dialog, step.id) == state; }));
            break;
        }
        case Act::ExpectLit:
        case Act::ExpectDark: {
            // The colour must match exactly, which works because it is compared with the console's
            // own lamp colours.
            COLORREF colour = step.act == Act::ExpectLit ? consoleState.litColour : consoleState.darkColour;
            EXPECT_TRUE(WaitUntil([&] { return ShownColour(control) == colour; }))
                << "shows " << std::hex << ShownColour(control) << " instead of " << colour;
            break;
        }
        case Act::ExpectPanel:
            EXPECT_TRUE(WaitUntil([] {
                // Read once, so that both checks concern the same panel even if the receiver
                // changes it in between.
                HWND panel = consoleState.activePanel;
                return panel != nullptr && IsShown(panel);
            }));
            break;
        case Act::ExpectMessage:
            ExpectMessage(step.caption, WithPort(step.text));
            break;
        case Act::ExpectNoMessage: {
            // A box needs time to open and be read by the watcher; asking at once would pass too
            // early.
            for (int i = 0; i < 20; ++i)
                HandleWindowEvents();
            std::string caption, shown;
            EXPECT_FALSE(AnswerMessageBox(mainWindow_, caption, shown)) << caption << ": " << shown;
            break;
        }
        case Act::ExpectNoPanel:
            EXPECT_TRUE(WaitUntil([] { return !IsShown(consoleState.ioPanel) && !IsShown(consoleState.inputPanel); }));
            break;
        }
    }

    HWND mainWindow_ = nullptr;
    // Given HandleWindowEvents because unit and window share this thread; in closing_test.cpp the
    // unit works on a thread of its own and gets an empty function.
    ScriptedUnit unit_{HandleWindowEvents};
};

TEST_P(ScenarioTest, RunsAsTheOperatorExpects) {
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(Describe(step));
        Perform(step);
        // An ASSERT inside Perform() ends that call alone. Without this check the later steps
        // would run from a state they do not expect and bury the first failure.
        if (HasFatalFailure())
            return;
    }
}

// Scenarios() is called twice, so it must return the same container both times for the two
// iterators to belong together. The names become test names, which GoogleTest requires to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Operator, ScenarioTest, ::testing::ValuesIn(Scenarios().begin(), Scenarios().end()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

} // namespace
