/*
 * Gives static texts their own accessibility object, which reports blank ones as whitespace. The
 * first StaticText built registers a factory with Qt, which later calls it when an interface for
 * an object is needed.
 */
#include "StaticText.h"

#include <QAccessibleWidget>

#include <mutex>

namespace {

bool isBlank(const QLabel* label)
{
    return label->text().trimmed().isEmpty();
}

// Asked each time, so a text set later is read out again.
class StaticTextAccessible : public QAccessibleWidget {
public:
    explicit StaticTextAccessible(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QAccessible::Role role() const override
    {
        return isBlank(label()) ? QAccessible::Whitespace : QAccessible::StaticText;
    }

    QString text(QAccessible::Text t) const override
    {
        if (isBlank(label()))
            return {};
        // The visible text serves as the name only while no accessible name has been set;
        // otherwise the base class answers.
        if (t == QAccessible::Name && label()->accessibleName().isEmpty())
            return label()->text();
        return QAccessibleWidget::text(t);
    }

private:
    const QLabel* label() const { return static_cast<const QLabel*>(object()); }
};

QAccessibleInterface* accessibleFor(const QString& className, QObject* object)
{
    // The cast below relies on this class name check. Null tells Qt to look further.
    if (className == QLatin1String("StaticText") && object && object->isWidgetType())
        return new StaticTextAccessible(static_cast<StaticText*>(object));
    return nullptr;
}

} // namespace

StaticText::StaticText(QWidget* parent)
    : QLabel(parent)
{
    static std::once_flag factoryInstalled;
    // Qt's factory list is shared by the whole process, so one registration serves all instances.
    std::call_once(factoryInstalled, [] { QAccessible::installFactory(accessibleFor); });
}
