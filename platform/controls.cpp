// The standard controls: edit fields, buttons, check boxes and drop-down lists, addressed by id.
#include "platform/qt_windows.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cstring>

namespace platform {

namespace {

QColor ColourOf(COLORREF colour) { return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

QWidget* DialogItem(HWND dialog, int id) {
    auto* window = dynamic_cast<DialogWindow*>(WidgetOf(dialog));
    return window != nullptr ? window->Control(id) : nullptr;
}

INT_PTR ComboBoxMessage(QComboBox* list, UINT message, WPARAM wParam, LPARAM lParam) {
    int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
    switch (message) {
    case CB_RESETCONTENT:
        list->clear();
        return 0;
    case CB_INSERTSTRING:
        if (index == -1)
            index = list->count();
        if (index < 0 || index > list->count())
            return CB_ERR;
        list->insertItem(index, QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
        // Inserting into an empty list selects nothing, as on Windows.
        if (list->count() == 1)
            list->setCurrentIndex(-1);
        return index;
    case CB_SETCURSEL:
        // An index out of range removes the selection.
        if (index < 0 || index >= list->count()) {
            list->setCurrentIndex(-1);
            return CB_ERR;
        }
        list->setCurrentIndex(index);
        return index;
    case CB_GETCURSEL:
        return list->currentIndex();
    default:
        return 0;
    }
}

} // namespace

// As on Windows, a popup such as the field's own context menu takes no focus
// from the field: only a real move of the focus, to another control or
// another application, tells the dialog.
void EditControl::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::PopupFocusReason)
        dialog_->Command(id_, EN_KILLFOCUS, this);
}

// An enabled, writable edit field asks its dialog for a brush before it is
// drawn; with one, it shows as a block of that brush's colour in its border.
void EditControl::paintEvent(QPaintEvent* event) {
    if (isReadOnly() || !isEnabled()) {
        QLineEdit::paintEvent(event);
        return;
    }
    HDC__ context;
    auto* brush = reinterpret_cast<HGDIOBJ__*>(
        dialog_->Deliver(WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(&context), reinterpret_cast<LPARAM>(HandleOf(this))));
    if (brush == nullptr || brush->kind != HGDIOBJ__::Kind::Brush) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QRect inside = rect();
    if (hasFrame()) {
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(inside.adjusted(0, 0, -1, -1));
        inside.adjust(1, 1, -1, -1);
    }
    painter.fillRect(inside, ColourOf(brush->colour));
    painter.setPen(ColourOf(context.textColour));
    painter.drawText(inside.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

} // namespace platform

using namespace platform;

HWND GetDlgItem(HWND dialog, int id) {
    return OnUiThread([&] { return HandleOf(DialogItem(dialog, id)); });
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    return OnUiThread([&]() -> BOOL {
        QWidget* control = DialogItem(dialog, id);
        QString value = QString::fromUtf8(text != nullptr ? text : "");
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(value);
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            button->setText(value);
        else if (auto* label = qobject_cast<QLabel*>(control))
            label->setText(value);
        else
            return FALSE;
        return TRUE;
    });
}

// Work dropped after the user interface has stopped leaves the text empty, as
// Windows does for a window that is gone.
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0)
        return 0;
    buffer[0] = '\0';
    return OnUiThread([&]() -> UINT {
        QWidget* control = DialogItem(dialog, id);
        QByteArray text;
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            text = edit->text().toUtf8();
        else if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text().toUtf8();
        else if (auto* list = qobject_cast<QComboBox*>(control))
            text = list->currentText().toUtf8(); // a drop-down list's text is its selected entry
        std::size_t length = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, text.constData(), length);
        buffer[length] = '\0';
        return static_cast<UINT>(length);
    });
}

// A dialog holding the focus itself stands for the focus in none of its
// controls, which Windows reports as no focus at all.
HWND GetFocus() {
    return OnUiThread([] {
        QWidget* focused = QApplication::focusWidget();
        return focused == nullptr || focused->isWindow() ? nullptr : HandleOf(focused);
    });
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return OnUiThread([&]() -> UINT {
        auto* box = qobject_cast<QCheckBox*>(DialogItem(dialog, id));
        return box != nullptr && box->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    });
}

// A message to a dialog goes to its dialog procedure.
// Only dialogs take posted messages: the console posts to its main window
// alone. The message is delivered from the user-interface thread's queue,
// once the work under way there has ended, if the window still exists; any
// thread may post, as on Windows.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PostToUiThread([=] {
        if (auto* dialog = dynamic_cast<DialogWindow*>(WidgetOf(window)))
            dialog->Deliver(message, wParam, lParam);
    });
    return TRUE;
}

INT_PTR SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return OnUiThread([&]() -> INT_PTR {
        QWidget* control = WidgetOf(window);
        if (control == nullptr)
            return 0;
        // WM_NEXTDLGCTL with a control is the dialog manager's own way to
        // put the focus on it.
        if (message == WM_NEXTDLGCTL && lParam != 0 && dynamic_cast<DialogWindow*>(control) != nullptr) {
            if (QWidget* next = WidgetOf(reinterpret_cast<HWND>(wParam)); next != nullptr && next->isEnabled())
                next->setFocus(Qt::OtherFocusReason);
            return 0;
        }
        if (auto* dialog = dynamic_cast<DialogWindow*>(control))
            return dialog->Deliver(message, wParam, lParam);
        if (auto* list = qobject_cast<QComboBox*>(control))
            return ComboBoxMessage(list, message, wParam, lParam);
        switch (message) {
        case EM_LIMITTEXT:
            if (auto* edit = qobject_cast<QLineEdit*>(control))
                edit->setMaxLength(wParam == 0 ? 0x7FFFFFFE : static_cast<int>(wParam));
            return 0;
        case BM_SETCHECK:
            // Setting the check state sends no command.
            if (auto* box = qobject_cast<QCheckBox*>(control))
                box->setChecked(wParam == BST_CHECKED);
            return 0;
        case WM_SETFONT:
            // The font shows with the control's next repaint.
            if (auto* font = reinterpret_cast<HGDIOBJ__*>(wParam); font != nullptr && font->kind == HGDIOBJ__::Kind::Font)
                control->setFont(font->font);
            return 0;
        default:
            return 0;
        }
    });
}

INT_PTR SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return OnUiThread([&] { return SendMessageA(HandleOf(DialogItem(dialog, id)), message, wParam, lParam); });
}

BOOL EnableWindow(HWND window, BOOL enable) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr)
            return FALSE;
        BOOL wasDisabled = !widget->isEnabled();
        // A disabled window cannot keep the focus, and Windows gives it to no
        // other control: the dialog stays active with the focus in none of
        // its controls, until its owner puts it somewhere. Qt would pass it
        // on to the next control, which a reader then announces as if the
        // operator had moved there. Here the dialog itself takes it, so
        // that readers learn it left the control; GetFocus calls that
        // nowhere, as Windows does.
        // The control is also given a new object for readers: Orca drops
        // the dialog's focus as stale when the focus comes back at once, and
        // would take the same object for no move, and a change to its name
        // meanwhile for one to the control it still believes focused.
        if (!enable && widget->hasFocus() && widget->window() != widget) {
            widget->window()->setFocus(Qt::OtherFocusReason);
            RenewForReaders(widget);
        }
        widget->setEnabled(enable != FALSE);
        return wasDisabled;
    });
}

BOOL ShowWindow(HWND window, int command) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr)
            return FALSE;
        BOOL wasVisible = widget->isVisible();
        widget->setVisible(command != SW_HIDE);
        return wasVisible;
    });
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr)
            return FALSE;
        Invalidate(widget);
        return TRUE;
    });
}

BOOL UpdateWindow(HWND window) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr)
            return FALSE;
        if (TakeInvalid(widget))
            widget->repaint();
        return TRUE;
    });
}

BOOL GetClientRect(HWND window, RECT* rect) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr || rect == nullptr)
            return FALSE;
        *rect = {0, 0, widget->width(), widget->height()};
        return TRUE;
    });
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    return OnUiThread([&]() -> int {
        QWidget* source = WidgetOf(from);
        QWidget* target = WidgetOf(to);
        if (source == nullptr || target == nullptr)
            return 0;
        QPoint offset = target->mapFromGlobal(source->mapToGlobal(QPoint(0, 0)));
        for (UINT i = 0; i < count; ++i) {
            points[i].x += offset.x();
            points[i].y += offset.y();
        }
        return (offset.y() << 16) | (offset.x() & 0xFFFF);
    });
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        if (widget == nullptr)
            return FALSE;
        widget->setGeometry(x, y, width, height);
        return TRUE;
    });
}

// Only the z-order change is carried out: the window goes directly behind
// insertAfter. Moving and sizing go through MoveWindow.
BOOL SetWindowPos(HWND window, HWND insertAfter, int, int, int, int, UINT) {
    return OnUiThread([&]() -> BOOL {
        QWidget* widget = WidgetOf(window);
        QWidget* above = WidgetOf(insertAfter);
        if (widget == nullptr || above == nullptr)
            return FALSE;
        widget->stackUnder(above);
        return TRUE;
    });
}
