#include "windowaccessibility.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>

namespace {

const char kWindowName[] = "UpdaterDlg";

// Which labels are read with a caption, by their form names; the status line's caption is read
// with a separator, a value label already starts with one.
struct CaptionedLabel
{
    const char* label;
    const char* caption;
    const char* separator;
};
constexpr CaptionedLabel kCaptionedLabels[] = {
    {"label_ver1_2", "label_ver1", ""},
    {"label_ver2_2", "label_ver2", ""},
    {"label_ver3_2", "label_ver3", ""},
    {"label_status", "label_5", ": "},
};

// A label of the updater window: its text, and for a row's value or the status line the caption
// before it. The caption is found when read: the form names are set after the labels are made.
class WindowLabelAccessible : public QAccessibleWidget
{
public:
    explicit WindowLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const QLabel* label = static_cast<const QLabel*>(object());
        if (!label->accessibleName().isEmpty())
            return label->accessibleName();
        const QString own = label->text();
        for (const CaptionedLabel& row : kCaptionedLabels) {
            if (label->objectName() != QLatin1String(row.label))
                continue;
            const QLabel* caption = label->window()->findChild<const QLabel*>(QLatin1String(row.caption));
            if (caption == nullptr)
                break;
            if (own.isEmpty())
                return *row.separator != '\0' ? caption->text() : QString(); // an empty row says nothing
            return caption->text() + QLatin1String(row.separator) + own;
        }
        return own;
    }
};

QAccessibleInterface* windowLabelFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QLabel") || object == nullptr || !object->isWidgetType())
        return nullptr;
    QLabel* label = static_cast<QLabel*>(object);
    if (label->window()->objectName() != QLatin1String(kWindowName))
        return nullptr;
    return new WindowLabelAccessible(label);
}

} // namespace

void WindowAccessibility::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&windowLabelFactory);
}
