#include "tests/console_fixture.h"

#include "console/console.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QAbstractButton>
#include <QIcon>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace {

// Bytes the console never sends in this order; a test sends them on the
// console's socket to learn that everything before them has arrived.
const Bytes kMarker = {0xA5, 0x5A, 0xC3, 0x3C};

} // namespace

bool WaitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void ConsoleTest::SetUp() {
    ASSERT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; })) << "a receiver of an earlier test lives on";
    consoleState.diCount = 0;
    consoleState.doCount = 0;
    consoleState.countTimer = 0;
    consoleState.inputPollTimer = 0;
    for (auto& timer : consoleState.outputTimers)
        timer = 0;
    mainWindow_ = CreateDialogParamA(consoleState.instance, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr,
                                     MainWindowProc, 0);
    ASSERT_NE(mainWindow_, nullptr);
    ShowWindow(mainWindow_, SW_SHOW);
    // Message boxes are answered as an operator would, and recorded.
    messageBoxWatcher_ = new QTimer;
    QObject::connect(messageBoxWatcher_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        messageBoxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
                                box->textFormat() == Qt::PlainText, !box->buttons().front()->icon().isNull()});
        box->done(QMessageBox::Ok);
    });
    messageBoxWatcher_->start(5);
}

void ConsoleTest::TearDown() {
    if (platform::WidgetOf(mainWindow_) != nullptr)
        MainWindowProc(mainWindow_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([] { return platform::RunningThreadCount() == 0; })) << "the receiver did not end";
    // The count font lives as long as the process; here many windows come and
    // go in one process, so each gives its font back.
    DeleteObject(consoleState.countFont.exchange(nullptr));
    delete messageBoxWatcher_;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget* ConsoleTest::Control(int id, HWND window) const {
    return platform::WidgetOf(GetDlgItem(window != nullptr ? window : mainWindow_, id));
}

QString ConsoleTest::Text(int id, HWND window) const {
    QWidget* control = Control(id, window);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* list = qobject_cast<QComboBox*>(control))
        return list->currentText();
    ADD_FAILURE() << "control " << id << " has no text";
    return {};
}

bool ConsoleTest::Enabled(int id, HWND window) const { return Control(id, window)->isEnabled(); }

bool ConsoleTest::Checked(int id, HWND window) const {
    return qobject_cast<QCheckBox*>(Control(id, window))->isChecked();
}

bool ConsoleTest::PanelVisible(HWND panel) const { return platform::WidgetOf(panel)->isVisible(); }

QStringList ConsoleTest::ListEntries(int id) const {
    auto* list = qobject_cast<QComboBox*>(Control(id));
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

unsigned ConsoleTest::CentreColour(int id, HWND window) const {
    QImage image = Control(id, window)->grab().toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}

int ConsoleTest::Selection(int id) const { return qobject_cast<QComboBox*>(Control(id))->currentIndex(); }

void ConsoleTest::Click(int id, HWND window) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id, window));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << "control " << id << " is disabled";
    button->click();
}

void ConsoleTest::SetText(int id, const char* text, HWND window) {
    qobject_cast<QLineEdit*>(Control(id, window))->setText(QString::fromUtf8(text));
}

void ConsoleTest::Select(int id, int entry) { qobject_cast<QComboBox*>(Control(id))->setCurrentIndex(entry); }

void ConsoleTest::LeaveField(int id, HWND window) {
    QWidget* field = Control(id, window);
    QApplication::setActiveWindow(platform::WidgetOf(mainWindow_));
    field->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return field->hasFocus(); }));
    Control(IDC_CONNECT)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return !field->hasFocus(); }));
}

void ConsoleTest::ConnectTo(ScriptedUnit& unit) {
    SetText(IDC_ADDRESS, "127.0.0.1");
    SetText(IDC_PORT, std::to_string(unit.Port()).c_str());
    Click(IDC_CONNECT);
    ASSERT_TRUE(unit.Accept());
}

void ConsoleTest::ConnectAndIdentify(ScriptedUnit& unit, const Bytes& identification) {
    ConnectTo(unit);
    ASSERT_EQ(HexBytes(Sent(unit)), "55 55");
    unit.Send(identification);
    Settle(unit);
}

void ConsoleTest::Settle(const ScriptedUnit& unit) {
    ASSERT_TRUE(WaitFor([&] {
        SOCKET s = consoleState.unitSocket;
        return s != 0 ? platform::ReceiverIdle(s, unit.BytesSent()) : platform::RunningThreadCount() == 0;
    }));
    QApplication::processEvents();
}

Bytes ConsoleTest::Sent(ScriptedUnit& unit) {
    Settle(unit);
    if (consoleState.unitSocket == 0)
        return unit.ReceiveUntilClosed();
    send(consoleState.unitSocket, reinterpret_cast<const char*>(kMarker.data()), static_cast<int>(kMarker.size()), 0);
    return unit.ReceiveUntil(kMarker);
}
