#include "bench/console_driver.h"

#include "console/console.h"
#include "console/console_state.h"
#include "platform/platform_runtime.h"
#include "resources/resource_ids.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace {

constexpr int kDeadlineMs = 60000;

// Quits its loop at the first paint of the field that shows the text.
class PaintWatcher : public QObject {
public:
    PaintWatcher(QLineEdit* field, QString text, QEventLoop& loop) : field_(field), text_(std::move(text)), loop_(loop) {}
    Clock::time_point painted{};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ && event->type() == QEvent::Paint && painted == Clock::time_point{} &&
            field_->text() == text_) {
            painted = Clock::now();
            loop_.quit();
        }
        return false;
    }

private:
    QLineEdit* field_;
    QString text_;
    QEventLoop& loop_;
};

} // namespace

ConsoleDriver::ConsoleDriver() {
    HWND window =
        CreateDialogParamA(consoleState.instance, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr, MainWindowProc, 0);
    ShowWindow(window, SW_SHOW);
    mainWindow_ = platform::WidgetOf(window);
}

ConsoleDriver::~ConsoleDriver() {
    MainWindowProc(platform::HandleOf(mainWindow_), WM_CLOSE, 0, 0);
    RunUntil([] { return platform::RunningThreadCount() == 0; });
    DeleteObject(consoleState.countFont.exchange(nullptr));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QWidget* ConsoleDriver::Control(int id, Window window) const {
    HWND dialog = window == Window::Main ? platform::HandleOf(mainWindow_) : consoleState.activePanel.load();
    return platform::WidgetOf(GetDlgItem(dialog, id));
}

QLineEdit* ConsoleDriver::Field(int id, Window window) const { return qobject_cast<QLineEdit*>(Control(id, window)); }

void ConsoleDriver::Click(int id, Window window) { qobject_cast<QAbstractButton*>(Control(id, window))->click(); }

void ConsoleDriver::SetText(int id, const char* text, Window window) { Field(id, window)->setText(text); }

void ConsoleDriver::Connect(std::uint16_t port) {
    SetText(IDC_ADDRESS, "127.0.0.1");
    SetText(IDC_PORT, std::to_string(port).c_str());
    Click(IDC_CONNECT);
}

Clock::time_point RunUntilPainted(QLineEdit* field, const QString& text) {
    QEventLoop loop;
    PaintWatcher watcher(field, text, loop);
    field->installEventFilter(&watcher);
    QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    field->removeEventFilter(&watcher);
    if (watcher.painted == Clock::time_point{})
        throw std::runtime_error("field never showed " + text.toStdString());
    return watcher.painted;
}

void RunUntil(const std::function<bool()>& condition) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (!condition()) {
        if (Clock::now() > deadline)
            throw std::runtime_error("a benchmark step did not finish in time");
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

void RunFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
