// Inside the Qt implementation of the platform layer: dialogs built from the
// window templates, the controls in them, and the hand-over of window
// operations to the user-interface thread. Nothing above platform/ includes it.
#pragma once

#include "resources/templates.h"
#include "win32/windows_api.h"

#include <QEventLoop>
#include <QFont>
#include <QHash>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <type_traits>

class QComboBox;

namespace platform {

// Runs work on the user-interface thread; a caller on another thread waits
// until it is done. Once the user interface has stopped, callers on other
// threads no longer wait and the work is dropped.
void RunOnUiThread(const std::function<void()>& work);
// Queues work for the user-interface thread and returns at once; it runs
// after the work already queued.
void PostToUiThread(std::function<void()> work);
void StopUiThreadWork();
void StartUiThreadWork();

template <class Work>
auto OnUiThread(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    if constexpr (std::is_void_v<Result>) {
        RunOnUiThread(work);
    } else {
        Result result{};
        RunOnUiThread([&] { result = work(); });
        return result;
    }
}

// Window handles are the widgets themselves; a handle is looked up in the set
// of live windows before use, so a stale one finds nothing.
HWND HandleOf(QWidget* widget);
QWidget* WidgetOf(HWND window);
// A window invalidated waits for UpdateWindow to paint it.
void Invalidate(QWidget* window);
bool TakeInvalid(QWidget* window); // true once after Invalidate

class DialogWindow : public QWidget {
public:
    DialogWindow(const DialogTemplate& dialogTemplate, QWidget* parent, DLGPROC proc);

    INT_PTR Deliver(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int notification, QWidget* control);
    QWidget* Control(int id) const;
    // The first enabled tab stop, where the dialog manager puts the focus.
    QWidget* FirstTabStop() const;

    QEventLoop* modalLoop = nullptr;
    INT_PTR result = 0;
    bool ended = false;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    DLGPROC proc_;
    // By id, the first control of each id; controls live as long as their
    // dialog. Looked up on every window operation on a control.
    QHash<int, QWidget*> controls_;
};

// An edit field. Where its dialog answers WM_CTLCOLOREDIT with a brush, the
// field is filled with that brush, which is how the lamps show their colour.
class EditControl : public QLineEdit {
public:
    EditControl(DialogWindow* dialog, int id) : QLineEdit(dialog), dialog_(dialog), id_(id) {}

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    DialogWindow* dialog_;
    int id_;
};

// A group frame as Windows draws it: an etched line whose top runs through
// the middle of the title, with nothing filled in. Readers take it for a
// group named by its title.
class GroupFrame : public QWidget {
public:
    GroupFrame(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(title);
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
};

// Tells Qt's accessibility interface how readers see the controls that Qt
// would describe otherwise: group frames, and lists named by their label.
void InstallAccessibleControls();
// Tells readers of each new entry of a drop-down list as it is chosen.
void FollowListForReaders(QComboBox* list);
// Gives the control a new object for readers: one that loses the focus
// because it is disabled and comes back to it as another control (Connect,
// which then disconnects from a named unit) is presented afresh, where the
// same object would be taken for no move.
void RenewForReaders(QWidget* control);

void CloseOpenMessageBoxes();

} // namespace platform

// Drawing objects behind HBRUSH and HFONT, and the drawing context that
// WM_CTLCOLOREDIT hands to a dialog.
struct HGDIOBJ__ {
    enum class Kind { Brush, Font } kind;
    COLORREF colour = 0;
    QFont font;
};
struct HDC__ {
    COLORREF textColour = 0;
};
