// Dialog windows built from the window templates in dialog units, and their dialog procedures.
#include "platform/qt_windows.h"
#include "resources/resource_ids.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSet>

namespace platform {

namespace {

QSet<QWidget*> liveWindows;
QSet<QWidget*> invalidWindows; // invalidated and not yet updated

void RegisterWindow(QWidget* widget) {
    liveWindows.insert(widget);
    QObject::connect(widget, &QObject::destroyed, [widget] {
        liveWindows.remove(widget);
        invalidWindows.remove(widget);
    });
}

// The templates' face, "MS Shell Dlg", is a Windows alias that Linux lacks;
// Liberation Sans has the metrics of the face it stands for. 8 points at 96
// dots per inch are 11 pixels.
QFont DialogFont() {
    QFont font;
    font.setFamilies({QString::fromUtf8(kDialogFontFace), "Liberation Sans"});
    font.setPixelSize((kDialogFontPoints * 96 + 36) / 72);
    font.setWeight(QFont::Normal);
    return font;
}

// Dialog units are converted the way Windows does it: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of
// its height.
struct DialogUnits {
    int baseX, baseY;
    int X(int units) const { return (units * baseX + 2) / 4; }
    int Y(int units) const { return (units * baseY + 4) / 8; }
};

DialogUnits DialogUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    int alphabetWidth = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return {(alphabetWidth / 26 + 1) / 2, metrics.height()};
}

void ConnectCommand(QAbstractButton* button, DialogWindow* dialog, int id) {
    QObject::connect(button, &QAbstractButton::clicked, dialog,
                     [dialog, id, button] { dialog->Command(id, BN_CLICKED, button); });
}

QWidget* CreateControl(DialogWindow* dialog, const ControlTemplate& control) {
    switch (control.kind) {
    case ControlClass::Edit: {
        auto* edit = new EditControl(dialog, control.id);
        edit->setFrame((control.style & WS_BORDER) != 0);
        edit->setReadOnly((control.style & ES_READONLY) != 0);
        edit->setMaxLength(30000);
        if (control.style & ES_NUMBER)
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
        // Without ES_AUTOHSCROLL, Windows takes typed text only while it fits
        // the field; a key that would run past its edge is refused. The
        // lamps are such fields: a character or two fits, no more.
        if (!(control.style & ES_AUTOHSCROLL)) {
            QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
                int room = edit->contentsRect().width() - 4; // the field's margins, as Windows leaves them
                if (edit->fontMetrics().horizontalAdvance(text) > room)
                    edit->undo();
            });
        }
        // A borderless field draws its text at the top, level with its label.
        Qt::Alignment vertical = edit->hasFrame() ? Qt::AlignVCenter : Qt::AlignTop;
        edit->setAlignment(((control.exStyle & WS_EX_RIGHT) ? Qt::AlignRight : Qt::AlignLeft) | vertical);
        if (edit->isReadOnly()) {
            // A read-only edit field shows the dialog's own background.
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, palette.color(QPalette::Window));
            edit->setPalette(palette);
        }
        return edit;
    }
    case ControlClass::Button: {
        DWORD kind = control.style & 0x0F;
        if (kind == BS_GROUPBOX) {
            return new GroupFrame(QString::fromUtf8(control.text), dialog);
        }
        QAbstractButton* button = nullptr;
        if (kind == BS_AUTOCHECKBOX) {
            button = new QCheckBox(QString::fromUtf8(control.text), dialog);
        } else {
            auto* push = new QPushButton(QString::fromUtf8(control.text), dialog);
            push->setAutoDefault(false);
            button = push;
        }
        ConnectCommand(button, dialog, control.id);
        return button;
    }
    case ControlClass::ComboBox: {
        auto* list = new QComboBox(dialog);
        QObject::connect(list, &QComboBox::activated, dialog,
                         [dialog, id = control.id, list] { dialog->Command(id, CBN_SELCHANGE, list); });
        FollowListForReaders(list);
        return list;
    }
    case ControlClass::Static:
        break;
    }
    // A static text without SS_NOTIFY lets clicks through to what lies below it.
    auto* label = new QLabel(QString::fromUtf8(control.text), dialog);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

// A control inside the group repaints the group's part under it too; the
// frame lies around that part, so there is nothing to draw then.
void GroupFrame::paintEvent(QPaintEvent* event) {
    QFontMetrics metrics(font());
    QRect inside = rect().adjusted(3, metrics.height() + 1, -4, -4);
    if (QRegion(event->rect()).subtracted(inside).isEmpty())
        return;
    QPainter painter(this);
    int top = metrics.height() / 2;
    QRect line = rect().adjusted(0, top, -2, -2);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(line);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(line.translated(1, 1));
    if (title_.isEmpty())
        return;
    int indent = metrics.averageCharWidth();
    QRect titleArea(indent, 0, metrics.horizontalAdvance(title_) + 4, metrics.height());
    painter.fillRect(titleArea, palette().color(QPalette::Window));
    painter.setPen(palette().color(isEnabled() ? QPalette::WindowText : QPalette::PlaceholderText));
    painter.drawText(titleArea, Qt::AlignCenter, title_);
}

HWND HandleOf(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

QWidget* WidgetOf(HWND window) {
    auto* widget = reinterpret_cast<QWidget*>(window);
    return liveWindows.contains(widget) ? widget : nullptr;
}

void Invalidate(QWidget* window) { invalidWindows.insert(window); }

bool TakeInvalid(QWidget* window) { return invalidWindows.remove(window); }

DialogWindow::DialogWindow(const DialogTemplate& dialogTemplate, QWidget* parent, DLGPROC proc)
    : QWidget(parent), proc_(proc) {
    RegisterWindow(this);
    QFont font = DialogFont();
    setFont(font);
    DialogUnits units = DialogUnitsOf(font);

    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = CreateControl(this, control);
        if (control.id != IDC_STATIC && !controls_.contains(control.id))
            controls_.insert(control.id, widget);
        widget->setFocusPolicy((control.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::NoFocus);
        int height = units.Y(control.cy);
        if (control.kind == ControlClass::ComboBox)
            height = widget->sizeHint().height(); // the template gives the opened list's height
        int width = units.X(control.cx);
        // Our face runs a little wider than the one the layout was drawn
        // with; a label takes the room its text needs rather than clip it.
        if (control.kind == ControlClass::Static)
            width = std::max(width, QFontMetrics(font).horizontalAdvance(QString::fromUtf8(control.text)) + 1);
        widget->setGeometry(units.X(control.x), units.Y(control.y), width, height);
        RegisterWindow(widget);
    }

    QSize size(units.X(dialogTemplate.cx), units.Y(dialogTemplate.cy));
    if (dialogTemplate.style & WS_CHILD) {
        resize(size);
    } else {
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
        setFixedSize(size);
        move(0, 0);
    }
    if (dialogTemplate.caption != nullptr)
        setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
}

INT_PTR DialogWindow::Deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    return proc_(HandleOf(this), message, wParam, lParam);
}

void DialogWindow::Command(int id, int notification, QWidget* control) {
    Deliver(WM_COMMAND, MAKEWPARAM(id, notification), reinterpret_cast<LPARAM>(HandleOf(control)));
}

QWidget* DialogWindow::Control(int id) const { return controls_.value(id, nullptr); }

// Closing the window by its close box or the keyboard asks the dialog
// procedure; only EndDialog ends the dialog.
void DialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (!ended)
        Deliver(WM_CLOSE, 0, 0);
}

QWidget* DialogWindow::FirstTabStop() const {
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && widget->focusPolicy() == Qt::StrongFocus && widget->isEnabled())
            return widget;
    }
    return nullptr;
}

// A dialog activated with the focus nowhere in it, as after a message box
// over it closes when its focused control had been disabled, gives the focus
// to its first tab stop, as the dialog manager does on Windows.
bool DialogWindow::event(QEvent* event) {
    bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && isWindow() && !ended) {
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr || focused == this || focused->window() != this)
            if (QWidget* first = FirstTabStop())
                first->setFocus(Qt::ActiveWindowFocusReason);
    }
    return handled;
}

// Enter and Escape become the commands IDOK and IDCANCEL, as the Windows dialog
// manager sends them; Enter on a focused push button clicks it.
void DialogWindow::keyPressEvent(QKeyEvent* event) {
    if (parentWidget() != nullptr) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        Command(IDCANCEL, BN_CLICKED, this);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()))
            button->click();
        else
            Command(IDOK, BN_CLICKED, this);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

namespace {

DialogWindow* CreateDialogWindow(LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    const DialogTemplate* dialogTemplate =
        FindDialogTemplate(static_cast<int>(reinterpret_cast<std::uintptr_t>(templateName)));
    if (dialogTemplate == nullptr)
        return nullptr;
    auto* dialog = new DialogWindow(*dialogTemplate, WidgetOf(parent), proc);
    // Hidden until shown, also when its parent is shown first: Qt would show
    // a child that was never hidden on purpose along with its parent.
    dialog->hide();
    if (dialog->Deliver(WM_INITDIALOG, 0, param)) {
        // The first enabled tab stop gets the focus.
        if (QWidget* first = dialog->FirstTabStop())
            first->setFocus(Qt::OtherFocusReason);
    }
    return dialog;
}

} // namespace

} // namespace platform

using namespace platform;

INT_PTR DialogBoxParamA(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
    return OnUiThread([&]() -> INT_PTR {
        DialogWindow* dialog = CreateDialogWindow(templateName, owner, proc, param);
        if (dialog == nullptr)
            return -1;
        if (!dialog->ended) {
            dialog->show();
            QEventLoop loop;
            dialog->modalLoop = &loop;
            loop.exec();
        }
        INT_PTR result = dialog->result;
        delete dialog;
        return result;
    });
}

HWND CreateDialogParamA(HINSTANCE, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    return OnUiThread([&] { return HandleOf(CreateDialogWindow(templateName, parent, proc, param)); });
}

BOOL EndDialog(HWND window, INT_PTR result) {
    return OnUiThread([&]() -> BOOL {
        auto* dialog = dynamic_cast<DialogWindow*>(WidgetOf(window));
        if (dialog == nullptr)
            return FALSE;
        dialog->ended = true;
        dialog->result = result;
        dialog->hide();
        CloseOpenMessageBoxes();
        if (dialog->modalLoop != nullptr)
            dialog->modalLoop->exit();
        else
            dialog->deleteLater();
        return TRUE;
    });
}
