#pragma once

#include <QBasicTimer>
#include <QSlider>

// A slider with the platform's notification rules: changed() is emitted for
// every step the user makes (a key, a page click, a drag step) and once more
// when each action ends, also when the value stays the same; a value set by
// code is clamped and emits changed() only when it differs from the current one.
// Vertical sliders have their minimum at the top.
class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void step(qint64 newValue);
    bool pageTowardsPointer();
    QRect thumbRect() const;
    int pixelAlongGroove(const QPoint& point) const;

    bool m_userStep = false;
    bool m_paging = false;
    QPoint m_pointer;
    QBasicTimer m_pageRepeat;
    int m_wheelRemainder = 0;
};
