#include "platform/accessibility.h"

#include "platform/qt_windows.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>


namespace platform {

namespace {

// A control's kind and state for readers live with the widget, as dynamic
// properties, so that an interface Qt creates for it at any time finds them.
constexpr const char* kKindProperty = "korrinReaderKind";
constexpr const char* kOnProperty = "korrinReaderOn";

// Qt names a drop-down list by its current entry on Linux and leaves the
// label to a relation; readers here are told the label as its name and the
// entry as its value, as on Windows. The entry is also its text, shown
// selected while the list has the focus, as Windows draws a closed list:
// Qt 6.4's bridge has no selection interface, so a reader finds the entry it
// should speak, and learns of a new one, through the text alone.
class ListAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return List()->accessibleName();
        case QAccessible::Value:
            return Entry();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    // The text interface: the entry, read only, wholly selected with the focus.
    QString text(int start, int end) const override { return Entry().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(Entry().size()); }
    int selectionCount() const override { return List()->hasFocus() && characterCount() > 0 ? 1 : 0; }
    void selection(int index, int* start, int* end) const override {
        *start = 0;
        *end = index == 0 && selectionCount() == 1 ? characterCount() : 0;
    }
    int cursorPosition() const override { return 0; }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}

private:
    QComboBox* List() const { return static_cast<QComboBox*>(widget()); }
    QString Entry() const { return List()->currentText(); }
};

// An indicator or a toggle. Qt 6.4's bridge has no toggle-button role and
// tells readers of no pressed state, but it does tell them of a change of
// the checked state, which every reader speaks for the focused control: so
// both are check boxes to it, an indicator a read-only one.
class StateAccessible : public QAccessibleWidget {
public:
    StateAccessible(QWidget* control, ReaderKind kind)
        : QAccessibleWidget(control, QAccessible::CheckBox), kind_(kind) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = widget()->property(kOnProperty).toBool();
        if (kind_ == ReaderKind::Indicator) {
            state.readOnly = true;
            state.editable = false;
        }
        return state;
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto* button = qobject_cast<QAbstractButton*>(widget()))
                return button->text();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (kind_ == ReaderKind::Toggle)
            names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString& name) override {
        auto* button = qobject_cast<QAbstractButton*>(widget());
        if (name == toggleAction() && button != nullptr) {
            if (button->isEnabled())
                button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    ReaderKind kind_;
};

QAccessibleInterface* AccessibleControl(const QString&, QObject* object) {
    if (auto* frame = dynamic_cast<GroupFrame*>(object))
        return new QAccessibleWidget(frame, QAccessible::Grouping);
    if (auto* list = qobject_cast<QComboBox*>(object))
        return new ListAccessible(list);
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    // A dialog of its own is a window with its caption as its name, as on
    // Windows; a panel inside one stays a plain pane.
    if (dynamic_cast<DialogWindow*>(widget) != nullptr && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (QVariant kind = widget->property(kKindProperty); kind.isValid())
        return new StateAccessible(widget, static_cast<ReaderKind>(kind.toInt()));
    return nullptr;
}


// Qt's own events that would mislead a reader are not sent. Qt 6.4 sends
// a change of name with the object in place of the name, and a reader that
// speaks it for the focused control speaks nothing or garbage: a toggle's
// name is fixed, so the change of its text, the next action, is no change
// to a reader. An indicator shows no text to a reader, so the edit field's
// caret and text events under it are none of a reader's business either.
QAccessible::UpdateHandler qtUpdate = nullptr;

void TellReaders(QAccessibleEvent* event) {
    auto* widget = qobject_cast<QWidget*>(event->object());
    QVariant kind = widget != nullptr ? widget->property(kKindProperty) : QVariant();
    if (kind.isValid()) {
        switch (event->type()) {
        case QAccessible::NameChanged:
            return;
        case QAccessible::TextCaretMoved:
        case QAccessible::TextInserted:
        case QAccessible::TextRemoved:
        case QAccessible::TextUpdated:
        case QAccessible::TextSelectionChanged:
            if (static_cast<ReaderKind>(kind.toInt()) == ReaderKind::Indicator)
                return;
            break;
        default:
            break;
        }
    }
    if (qtUpdate != nullptr) {
        qtUpdate(event);
        return;
    }
    // Without a handler before ours, Qt hands the event to the platform's
    // bridge itself.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(TellReaders);
}

} // namespace

void InstallAccessibleControls() {
    QAccessible::installFactory(AccessibleControl);
    qtUpdate = QAccessible::installUpdateHandler(TellReaders);
}

// Readers learn of a new entry as text put in, selected as the whole text
// is; Qt's own event for it carries the list, not the entry. The old entry's
// removal is not sent: a reader would announce the selection deleted.
void FollowListForReaders(QComboBox* list) {
    QObject::connect(list, &QComboBox::currentTextChanged, list, [list](const QString& now) {
        if (now.isEmpty() || !QAccessible::isActive())
            return;
        QAccessibleTextInsertEvent event(list, 0, now);
        QAccessible::updateAccessibility(&event);
    });
}

void RenewForReaders(QWidget* control) {
    if (!QAccessible::isActive())
        return;
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(control))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

} // namespace platform

using namespace platform;

void SetAccessibleName(HWND control, const char* name) {
    OnUiThread([&] {
        if (QWidget* widget = WidgetOf(control))
            widget->setAccessibleName(QString::fromUtf8(name));
    });
}

void SetAccessibleDescription(HWND control, const char* description) {
    OnUiThread([&] {
        QWidget* widget = WidgetOf(control);
        QString text = QString::fromUtf8(description);
        if (widget != nullptr && widget->accessibleDescription() != text)
            widget->setAccessibleDescription(text);
    });
}

// An interface Qt made for the control before it had its kind is let go, so
// that the next one asked for is made with it.
void SetAccessibleKind(HWND control, ReaderKind kind) {
    OnUiThread([&] {
        QWidget* widget = WidgetOf(control);
        if (widget == nullptr || widget->property(kKindProperty) == QVariant(static_cast<int>(kind)))
            return;
        widget->setProperty(kKindProperty, static_cast<int>(kind));
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    });
}

// Readers are told of a change; the same state set again tells them nothing.
void SetAccessibleOn(HWND control, bool on) {
    OnUiThread([&] {
        QWidget* widget = WidgetOf(control);
        if (widget == nullptr)
            return;
        QVariant was = widget->property(kOnProperty);
        widget->setProperty(kOnProperty, on);
        if (was.isValid() && was.toBool() == on)
            return;
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(widget, changed);
        QAccessible::updateAccessibility(&event);
    });
}
