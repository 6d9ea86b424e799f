/*
 * Sets up the program's look and tooltip timing, runs the main form and turns errors into message
 * boxes. initialize() installs the style and the tooltip filter; run() then shows the first of the
 * forms gathered in m_forms and stays in the event loop until it ends. Errors from handlers arrive
 * at showException(), while a failed start goes through showStartupError(), whose result serves as
 * the exit code.
 */
#include "Application.h"

#include <QFileInfo>
#include <QHelpEvent>
#include <QMessageBox>
#include <QProxyStyle>
#include <QToolTip>
#include <QTranslator>

namespace {

constexpr int ToolTipShowDelayMs = 500;
constexpr int ToolTipHideAfterMs = 2500;
constexpr int SliderThumbLength = 20;

// The platform's fixed measures, laid over whatever style Qt picks.
class PlatformStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        switch (hint) {
        case SH_ToolTip_WakeUpDelay:
            return ToolTipShowDelayMs;
        // While a tip is up, moving onto another control shows its tip at once.
        case SH_ToolTip_FallAsleepDelay:
            return ToolTipHideAfterMs;
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_SliderLength)
            return SliderThumbLength;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Every tooltip stays up for the same short time, whatever its length.
class ToolTipTiming : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // A widget without a tip of its own is left to Qt's normal handling.
        if (widget->toolTip().isEmpty())
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        // The explicit time matters: without it QToolTip derives the duration from the text's
        // length. Returning true then keeps the event from the widget, which would show the tip
        // again with Qt's timing.
        QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), ToolTipHideAfterMs);
        return true;
    }
};

} // namespace

// The title is worked out after the base class is built, because applicationFilePath() needs the
// application object.
Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
    , m_title(titleForProgramFile(QCoreApplication::applicationFilePath()))
{
}

Application::~Application() = default;

void Application::initialize()
{
    setStyle(new PlatformStyle);
    // Installed on the application object, the filter sees the events of its widgets before they
    // do.
    installEventFilter(new ToolTipTiming(this));
}

bool Application::installQtTranslation(const QString& language, const QString& folder)
{
    // The new file is loaded before the old translator is touched, so a failed load leaves the
    // current texts in place.
    auto translator = std::make_unique<QTranslator>(this);
    if (!translator->load(QStringLiteral("qtbase_") + language, folder))
        return false;
    if (m_qtTranslator) {
        removeTranslator(m_qtTranslator);
        delete m_qtTranslator;
    }
    m_qtTranslator = translator.release();
    installTranslator(m_qtTranslator);
    return true;
}

void Application::run()
{
    if (m_forms.empty())
        return;
    Form* mainForm = m_forms.front().get();
    mainForm->focusFirstTabStop();
    mainForm->show();
    exec();
    // Widgets must be gone before the application object is. Pointers handed out by createForm()
    // dangle from here on.
    m_forms.clear();
}

QString Application::titleForProgramFile(const QString& path)
{
    // For "/opt/MyTool.v2.exe" this gives "MyTool.v2.exe", cut at the first dot to "MyTool" and
    // returned as "Mytool".
    QString name = QFileInfo(path).fileName();
    if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
        name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString Application::errorBoxText(const QString& message)
{
    // Compares character codes: a final letter or "?" sorts after "." and gets a full stop, while
    // "!" or ")" sorts before it and stays as it is.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void Application::showException(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, instance() ? instance()->title() : QString(),
                    errorBoxText(QString::fromUtf8(error.what())), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

QString Application::startupErrorText(const std::exception& error, const QString& moduleName)
{
    const auto* platformError = dynamic_cast<const Exception*>(&error);
    // Errors of other types carry no address and are reported as 00000000.
    const quintptr offset = platformError ? platformError->raisedAtOffset() : 0;
    const QString message = QString::fromUtf8(error.what());
    // The texts go into one arg() call, so a "%1" inside the message is not replaced in turn. An
    // offset of 0x1a2b appears as 00001A2B.
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4%5")
        .arg(errorClassName(error), moduleName,
             QStringLiteral("%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper(), message,
             message.endsWith(u'.') ? QString() : QStringLiteral("."));
}

int Application::showStartupError(const std::exception& error)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"),
                    startupErrorText(error, QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return 1;
}
