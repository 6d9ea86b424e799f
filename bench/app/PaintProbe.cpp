// Preloaded (LD_PRELOAD) into a program under measurement. When the variable
// TALLOVEX_BENCH_PROBE_FD names an open descriptor, it writes one line there,
// with a CLOCK_MONOTONIC time in nanoseconds, for each of:
//   window <ns> <x> <y>  the first window has been painted; x,y is the screen
//                        point at the middle of the button "Button1"
//   click <ns>           that button has been clicked
//   shown <ns>           the picture view reported its document (documentShown())
//   picture <ns>         the picture view has been painted after that
// "Painted" is taken when the dispatch that painted has returned, so the
// children's paint and the flush to the screen are included.
#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool isPaintDispatch(QEvent::Type type)
{
    return type == QEvent::Paint || type == QEvent::UpdateRequest || type == QEvent::Expose;
}

class PaintProbe : public QObject {
    Q_OBJECT
public:
    PaintProbe(int fd, QObject* parent)
        : QObject(parent)
        , m_fd(fd)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && watched->isWidgetType())
            notePaint(static_cast<QWidget*>(watched));
        if (m_depth > 0 || !isPaintDispatch(type) || !waiting())
            return false;

        // Dispatched here in full so that the time is taken after it.
        ++m_depth;
        QCoreApplication::instance()->notify(watched, event);
        --m_depth;
        const qint64 now = monotonicNs();
        if (m_windowPaintSeen && !m_windowReported)
            reportWindow(now);
        if (m_picturePaintSeen) {
            m_picturePaintSeen = false;
            m_pictureDue = false;
            report("picture", now);
        }
        return true;
    }

private slots:
    void onClicked() { report("click", monotonicNs()); }

    void onDocumentShown()
    {
        report("shown", monotonicNs());
        m_pictureDue = true;
    }

private:
    bool waiting() const { return !m_windowReported || m_pictureDue; }

    void notePaint(QWidget* widget)
    {
        if (!m_windowReported && widget->isWindow())
            m_windowPaintSeen = true;
        if (m_pictureDue && m_view && (widget == m_view || m_view->isAncestorOf(widget)))
            m_picturePaintSeen = true;
    }

    void reportWindow(qint64 now)
    {
        m_windowReported = true;
        QWidget* window = nullptr;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
        QPoint buttonCentre(-1, -1);
        if (window) {
            if (auto* button = window->findChild<QAbstractButton*>(QStringLiteral("Button1"))) {
                buttonCentre = button->mapToGlobal(button->rect().center());
                connect(button, &QAbstractButton::clicked, this, &PaintProbe::onClicked);
            }
            const auto children = window->findChildren<QWidget*>();
            for (QWidget* child : children) {
                if (child->metaObject()->indexOfSignal("documentShown()") >= 0) {
                    m_view = child;
                    connect(child, SIGNAL(documentShown()), this, SLOT(onDocumentShown()));
                    break;
                }
            }
        }
        char line[96];
        const int length = std::snprintf(line, sizeof line, "window %lld %d %d\n", static_cast<long long>(now),
                                         buttonCentre.x(), buttonCentre.y());
        writeLine(line, length);
    }

    void report(const char* what, qint64 ns)
    {
        char line[64];
        const int length = std::snprintf(line, sizeof line, "%s %lld\n", what, static_cast<long long>(ns));
        writeLine(line, length);
    }

    void writeLine(const char* line, int length)
    {
        if (length > 0 && ::write(m_fd, line, size_t(length)) < 0)
            m_fd = -1;
    }

    int m_fd;
    int m_depth = 0;
    bool m_windowPaintSeen = false;
    bool m_windowReported = false;
    QPointer<QWidget> m_view;
    bool m_pictureDue = false;
    bool m_picturePaintSeen = false;
};

void installProbe()
{
    const char* fdText = std::getenv("TALLOVEX_BENCH_PROBE_FD");
    if (!fdText || !*fdText)
        return;
    char* end = nullptr;
    const long fd = std::strtol(fdText, &end, 10);
    if (*end != '\0' || fd < 0)
        return;
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new PaintProbe(int(fd), application));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

#include "PaintProbe.moc"
