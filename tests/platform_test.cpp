// The platform layer's own promises, which the console logic relies on.
#include "tests/console_fixture.h"

#include "platform/platform_runtime.h"
#include "platform/qt_windows.h"
#include "resources/resource_ids.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>
#include <thread>

namespace {

std::atomic<int> timerFires{0};
std::atomic<bool> timerOnUiThread{false};

void CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    timerOnUiThread = QThread::currentThread() == QApplication::instance()->thread();
    ++timerFires;
}

std::vector<std::chrono::steady_clock::time_point> firesOf[2];

void RecordingTimerProc(HWND, UINT, UINT_PTR id, DWORD) { firesOf[id - 1].push_back(std::chrono::steady_clock::now()); }

std::atomic<int> firesOfFirst{0};
std::atomic<int> firesOfSecond{0};
void FirstProc(HWND, UINT, UINT_PTR, DWORD) { ++firesOfFirst; }
void SecondProc(HWND, UINT, UINT_PTR, DWORD) { ++firesOfSecond; }

} // namespace

using PlatformTest = ConsoleTest;

// As on Windows: the second SetTimer of one window and id brings its own
// procedure and interval; intervals below 10 ms run at 10 ms; a timer
// without a procedure calls nothing of ours; a window's other QTimer
// children are no window timers.
TEST_F(PlatformTest, WindowTimersAreReplacedWholeAndKnownOnlyByTheirOwnType) {
    QPointer<QTimer> foreign = new QTimer(platform::WidgetOf(Main()));
    foreign->start(60000);
    EXPECT_FALSE(KillTimer(Main(), 7));
    ASSERT_FALSE(foreign.isNull());
    EXPECT_TRUE(foreign->isActive());

    firesOfFirst = 0;
    firesOfSecond = 0;
    SetTimer(Main(), 7, 60000, FirstProc);
    SetTimer(Main(), 7, 1, SecondProc);
    EXPECT_EQ(platform::TimerInterval(Main(), 7), 10);
    ASSERT_TRUE(WaitFor([] { return firesOfSecond >= 3; }));
    EXPECT_EQ(firesOfFirst, 0);
    SetTimer(Main(), 7, 10, nullptr);
    int fired = firesOfSecond;
    ASSERT_TRUE(WaitFor([&] { return platform::TimerInterval(Main(), 7) == 10; }));
    QElapsedTimer clock;
    clock.start();
    WaitFor([&] { return clock.elapsed() > 50; });
    EXPECT_LE(firesOfSecond, fired + 1); // one may have been on its way
    EXPECT_TRUE(KillTimer(Main(), 7));
    EXPECT_FALSE(foreign.isNull());
    delete foreign;
}

TEST_F(PlatformTest, WindowOperationFromAnotherThreadRunsOnTheUiThread) {
    QObject* seenThread = nullptr;
    std::atomic<bool> done{false};
    QWidget* address = Control(IDC_ADDRESS);
    QObject::connect(qobject_cast<QLineEdit*>(address), &QLineEdit::textChanged,
                     [&] { seenThread = QThread::currentThread(); });
    std::thread other([&] {
        SetDlgItemTextA(Main(), IDC_ADDRESS, "127.0.0.9");
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    other.join();
    EXPECT_EQ(seenThread, QApplication::instance()->thread());
    EXPECT_EQ(Text(IDC_ADDRESS), "127.0.0.9");
}

TEST_F(PlatformTest, TimerFiresOnTheUiThreadUntilKilled) {
    timerFires = 0;
    EXPECT_EQ(SetTimer(Main(), 3, 10, CountingTimerProc), 3u);
    ASSERT_TRUE(WaitFor([] { return timerFires >= 2; }));
    EXPECT_TRUE(timerOnUiThread);
    EXPECT_TRUE(KillTimer(Main(), 3));
    EXPECT_EQ(platform::TimerInterval(Main(), 3), -1);
    int fired = timerFires;
    QApplication::processEvents();
    EXPECT_EQ(timerFires, fired);
    EXPECT_FALSE(KillTimer(Main(), 3));
}

// Three output toggles at one interval each work from the output state the
// one before has brought back; that holds only while their timers stay apart.
TEST_F(PlatformTest, TimersOfOneIntervalKeepTheirOwnPhase) {
    using namespace std::chrono;
    firesOf[0].clear();
    firesOf[1].clear();
    SetTimer(Main(), 1, 100, RecordingTimerProc);
    steady_clock::time_point started = steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return steady_clock::now() - started >= milliseconds(33); }));
    SetTimer(Main(), 2, 100, RecordingTimerProc);
    ASSERT_TRUE(WaitFor([] { return firesOf[1].size() >= 40; }));
    KillTimer(Main(), 1);
    KillTimer(Main(), 2);
    // How far each of the second timer's last firings lies from the first
    // timer's nearest one; apart means well away from 0.
    std::vector<double> distances;
    for (std::size_t i = firesOf[1].size() - 10; i < firesOf[1].size(); ++i) {
        double nearest = 1e9;
        for (auto fire : firesOf[0])
            nearest = std::min(nearest, std::abs(duration<double, std::milli>(firesOf[1][i] - fire).count()));
        distances.push_back(nearest);
    }
    std::sort(distances.begin(), distances.end());
    EXPECT_GT(distances[distances.size() / 2], 15.0);
}

TEST_F(PlatformTest, ClosesocketWakesABlockedRecvWithAFailure) {
    ScriptedUnit peer;
    SOCKET s = ConnectedSocket(peer);
    std::atomic<int> result{1};
    std::thread reader([&] {
        char byte;
        result = recv(s, &byte, 1, 0);
    });
    ASSERT_TRUE(WaitFor([&] { return platform::ReceiverIdle(s, 0); }));
    EXPECT_EQ(closesocket(s), 0);
    reader.join(); // returns at once: the peer never sent anything
    EXPECT_EQ(result, SOCKET_ERROR);
}

TEST_F(PlatformTest, AClosedHandleIsNeverHandedOutAgain) {
    SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(first, INVALID_SOCKET);
    closesocket(first);
    for (int i = 0; i < 50; ++i) {
        SOCKET next = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(next, first);
        EXPECT_NE(next, 0u);
        closesocket(next);
    }
    char byte = 0;
    EXPECT_EQ(send(first, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(recv(first, &byte, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(closesocket(first), SOCKET_ERROR);
}

TEST_F(PlatformTest, WithWinsocksReuseTheHandleClosedLastComesBack) {
    platform::ReuseSocketHandles(true);
    SOCKET first = socket(AF_INET, SOCK_STREAM, 0);
    SOCKET second = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(first, second);
    closesocket(first);
    closesocket(second);
    SOCKET again = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(again, second);
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), first);
    SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, second);
    for (SOCKET s : {first, second, fresh})
        closesocket(s);
    platform::ReuseSocketHandles(false);
}

// As Windows does for a window that is gone: the text is empty, not whatever
// the buffer held.
TEST_F(PlatformTest, AWindowOperationDroppedAfterTheUiStoppedGivesAnEmptyText) {
    platform::StopUiThreadWork();
    char text[8] = "stale";
    UINT length = 99;
    std::thread other([&] { length = GetDlgItemTextA(Main(), IDC_PORT, text, sizeof text); });
    other.join();
    platform::StartUiThreadWork();
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(text, "");
}

// As on Windows, a dialog made by CreateDialogParamA shows only when it is
// told to, also when its parent is shown after it was made.
TEST_F(PlatformTest, ACreatedDialogStaysHiddenUntilShown) {
    DLGPROC quiet = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
    HWND parent = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr, quiet, 0);
    HWND child = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_INPUT_PANEL), parent, quiet, 0);
    ShowWindow(parent, SW_SHOW);
    EXPECT_TRUE(platform::WidgetOf(parent)->isVisible());
    EXPECT_FALSE(platform::WidgetOf(child)->isVisible());
    ShowWindow(child, SW_SHOW);
    EXPECT_TRUE(platform::WidgetOf(child)->isVisible());
    EndDialog(parent, 0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A lamp is an edit field without ES_AUTOHSCROLL: as on Windows, typing into
// it stops where the field ends, and text set by the program is not cut.
TEST_F(PlatformTest, TypingIntoAFieldWithoutAutoScrollStopsAtItsEdge) {
    DLGPROC quiet = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; };
    HWND panel = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_INPUT_PANEL), nullptr, quiet, 0);
    ShowWindow(panel, SW_SHOW);
    auto* lamp = qobject_cast<QLineEdit*>(platform::WidgetOf(GetDlgItem(panel, IDC_DI_LAMP_FIRST)));
    ASSERT_NE(lamp, nullptr);
    lamp->setFocus();
    QTest::keyClicks(lamp, "WWWWWWWWWWWWWWWWWWWW");
    EXPECT_FALSE(lamp->text().isEmpty());
    EXPECT_LT(lamp->text().size(), 20);
    EXPECT_LE(lamp->fontMetrics().horizontalAdvance(lamp->text()), lamp->contentsRect().width());
    SetDlgItemTextA(panel, IDC_DI_LAMP_FIRST, "a longer text than fits");
    EXPECT_EQ(lamp->text(), "a longer text than fits");
    // The interval field beside it scrolls, as ES_AUTOHSCROLL has it.
    auto* interval = qobject_cast<QLineEdit*>(platform::WidgetOf(GetDlgItem(panel, IDC_INPUT_POLL_INTERVAL)));
    interval->setFocus();
    interval->clear();
    QTest::keyClicks(interval, "123456789012");
    EXPECT_EQ(interval->text(), "123456789012");
    EndDialog(panel, 0);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PlatformTest, SendToAPeerThatHasGoneFailsAndTheProcessLives) {
    ScriptedUnit peer;
    SOCKET s = ConnectedSocket(peer);
    peer.Reset();
    char byte = 0x55;
    int result = 0;
    // The first send may still be taken before the reset is seen.
    for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i)
        result = send(s, &byte, 1, 0);
    EXPECT_EQ(result, SOCKET_ERROR);
    closesocket(s);
}

TEST_F(PlatformTest, ConnectToAClosedPortFailsAndATextThatIsNoAddressNeverConnects) {
    ScriptedUnit peer;
    std::uint16_t port = peer.Port();
    peer.StopListening();
    for (const char* address : {"127.0.0.1", "", "not an address", "localhost"}) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = inet_addr(address);
        EXPECT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target), SOCKET_ERROR) << address;
        closesocket(s);
    }
}

TEST_F(PlatformTest, StringsAreCutToTheBufferWithoutSplittingACharacter) {
    char buffer[8];
    EXPECT_EQ(LoadStringA(nullptr, 5043, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "START-S");
    char japanese[8];
    EXPECT_EQ(LoadStringA(nullptr, 5011, japanese, sizeof japanese), 6); // two characters of three bytes
    EXPECT_EQ(LoadStringA(nullptr, 4999, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}
