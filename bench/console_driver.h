// The console's main window in this process, on Qt's offscreen platform,
// driven through its controls as an operator would.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

class QLineEdit;
class QWidget;

using Clock = std::chrono::steady_clock;

class ConsoleDriver {
public:
    ConsoleDriver();
    ~ConsoleDriver();
    ConsoleDriver(const ConsoleDriver&) = delete;
    ConsoleDriver& operator=(const ConsoleDriver&) = delete;

    // The main window, or the unit panel on show.
    enum class Window { Main, Panel };
    QWidget* Control(int id, Window window = Window::Main) const;
    QLineEdit* Field(int id, Window window = Window::Main) const;
    void Click(int id, Window window = Window::Main);
    void SetText(int id, const char* text, Window window = Window::Main);
    // Types 127.0.0.1 and the port into the window and presses Connect.
    void Connect(std::uint16_t port);

private:
    QWidget* mainWindow_ = nullptr;
};

// Runs the event loop, sleeping between events as the console does, until
// the field has been painted showing the text; returns when that paint
// began. Throws after a generous deadline.
Clock::time_point RunUntilPainted(QLineEdit* field, const QString& text);
// Runs the event loop until the condition holds, looking every millisecond;
// only for setting up, never inside a measurement. Throws after a deadline.
void RunUntil(const std::function<bool()>& condition);
// Runs the event loop for the given time.
void RunFor(std::chrono::milliseconds time);
