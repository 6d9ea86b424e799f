#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Ticks every millisecond while it lives, so the longest time the
// loop did not run shows: work done on the GUI thread shows as its whole
// duration, a frozen load as seconds.
class LoopWatch {
public:
    LoopWatch()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = qMax(m_longest, m_clock.restart()); });
        m_timer.start(1);
    }
    qint64 longestGapMs() const { return qMax(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};
