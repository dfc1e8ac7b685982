#include "platform/accessibility.h"

#include "platform/qt_windows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace platform {

namespace {

// Qt names a drop-down list by its current entry on Linux and leaves the
// label to a relation; readers here are told the label as its name and the
// entry as its value, as on Windows.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override {
        auto* list = static_cast<QComboBox*>(widget());
        switch (kind) {
        case QAccessible::Name:
            return list->accessibleName();
        case QAccessible::Value:
            return list->currentText();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
};

QAccessibleInterface* AccessibleControl(const QString&, QObject* object) {
    if (auto* frame = dynamic_cast<GroupFrame*>(object))
        return new QAccessibleWidget(frame, QAccessible::Grouping);
    if (auto* list = qobject_cast<QComboBox*>(object))
        return new ListAccessible(list);
    return nullptr;
}

} // namespace

void InstallAccessibleControls() { QAccessible::installFactory(AccessibleControl); }

} // namespace platform

using namespace platform;

void SetAccessibleName(HWND control, const char* name) {
    OnUiThread([&] {
        if (QWidget* widget = WidgetOf(control))
            widget->setAccessibleName(QString::fromUtf8(name));
    });
}

// Setting the description sends readers the event that it has changed; a
// lamp repainted in the same state sends none.
void SetAccessibleDescription(HWND control, const char* description) {
    OnUiThread([&] {
        QWidget* widget = WidgetOf(control);
        QString text = QString::fromUtf8(description);
        if (widget != nullptr && widget->accessibleDescription() != text)
            widget->setAccessibleDescription(text);
    });
}
