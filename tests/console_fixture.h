// Runs the console's main window, modeless, with the real widgets on Qt's
// offscreen platform, and drives it through its controls as an operator would.
#pragma once

#include "console/console_state.h"
#include "win32/windows_api.h"
#include "tests/support/connected_socket.h"
#include "tests/support/scripted_unit.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QWidget;

struct SeenMessageBox {
    std::string caption;
    std::string text;
    int icon; // QMessageBox::Icon
    bool textAsWritten;  // plain text, never read as markup
    bool buttonHasIcon;
};

// Waits for a condition while the UI thread goes on handling events; fails
// the test after a generous deadline.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 20000);

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HWND Main() const { return mainWindow_; }
    QWidget* Control(int id, HWND window = nullptr) const;
    QString Text(int id, HWND window = nullptr) const;
    bool Enabled(int id, HWND window = nullptr) const;
    bool Checked(int id, HWND window = nullptr) const;
    bool PanelVisible(HWND panel) const;
    QStringList ListEntries(int id) const;
    // The colour in the middle of a control as it is drawn.
    unsigned CentreColour(int id, HWND window = nullptr) const;
    int Selection(int id) const;
    void Click(int id, HWND window = nullptr);
    void SetText(int id, const char* text, HWND window = nullptr);
    void Select(int id, int entry);
    // Moves the keyboard focus into a field and out again, as the operator
    // tabbing through it does.
    void LeaveField(int id, HWND window = nullptr);

    // Types the unit's address into the window and presses Connect.
    void ConnectTo(ScriptedUnit& unit);
    // Connects and answers the identification with the given reply; settles.
    void ConnectAndIdentify(ScriptedUnit& unit, const Bytes& identification);
    // Waits until the receiver has handled everything the unit sent and is
    // waiting for more, or until the receiver has ended.
    void Settle(const ScriptedUnit& unit);
    // Everything the console has sent since the last call.
    Bytes Sent(ScriptedUnit& unit);

    std::vector<SeenMessageBox> messageBoxes;

private:
    HWND mainWindow_ = nullptr;
    class QTimer* messageBoxWatcher_ = nullptr;
};
