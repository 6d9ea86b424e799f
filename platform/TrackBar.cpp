#include "TrackBar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int PageRepeatDelayMs = 400;
constexpr int PageRepeatIntervalMs = 50;
constexpr int WheelNotch = 120;

} // namespace

TrackBar::TrackBar(QWidget* parent)
    : QSlider(Qt::Vertical, parent)
{
    setSingleStep(1);
    setPageStep(2);
    setTickPosition(NoTicks);
    setFocusPolicy(Qt::ClickFocus);
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (!m_userStep)
            emit changed();
    });
}

void TrackBar::initStyleOption(QStyleOptionSlider* option) const
{
    QSlider::initStyleOption(option);
    if (orientation() == Qt::Vertical)
        option->upsideDown = false;
}

void TrackBar::step(qint64 newValue)
{
    m_userStep = true;
    setValue(int(std::clamp<qint64>(newValue, minimum(), maximum())));
    m_userStep = false;
    emit changed();
}

static bool isSteppingKey(int key)
{
    switch (key) {
    case Qt::Key_Up: case Qt::Key_Left: case Qt::Key_Down: case Qt::Key_Right:
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

void TrackBar::keyPressEvent(QKeyEvent* event)
{
    const qint64 current = value();
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        step(current - singleStep());
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        step(current + singleStep());
        break;
    case Qt::Key_PageUp:
        step(current - pageStep());
        break;
    case Qt::Key_PageDown:
        step(current + pageStep());
        break;
    case Qt::Key_Home:
        step(minimum());
        break;
    case Qt::Key_End:
        step(maximum());
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TrackBar::keyReleaseEvent(QKeyEvent* event)
{
    if (!isSteppingKey(event->key())) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (!event->isAutoRepeat())
        emit changed();
}

void TrackBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_tracking != Tracking::None) {
        event->ignore();
        return;
    }
    event->accept();
    m_pointer = event->position().toPoint();
    const QRect thumb = thumbRect();
    if (thumb.contains(m_pointer)) {
        m_tracking = Tracking::Thumb;
        m_grabOffset = pixelAlongGroove(m_pointer)
            - (orientation() == Qt::Vertical ? thumb.top() : thumb.left());
        setSliderDown(true);
        return;
    }
    m_tracking = Tracking::Page;
    if (pageTowardsPointer())
        m_pageRepeat.start(PageRepeatDelayMs, this);
}

void TrackBar::mouseMoveEvent(QMouseEvent* event)
{
    m_pointer = event->position().toPoint();
    if (m_tracking != Tracking::Thumb) {
        event->ignore();
        return;
    }
    event->accept();
    const int newValue = valueAtThumbStart(pixelAlongGroove(m_pointer) - m_grabOffset);
    if (newValue != value())
        step(newValue);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_tracking == Tracking::None) {
        event->ignore();
        return;
    }
    event->accept();
    m_pageRepeat.stop();
    if (m_tracking == Tracking::Thumb)
        setSliderDown(false);
    m_tracking = Tracking::None;
    emit changed();
}

void TrackBar::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const QPoint delta = event->angleDelta();
    m_wheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
    const int notches = m_wheelRemainder / WheelNotch;
    m_wheelRemainder %= WheelNotch;
    if (notches == 0)
        return;
    // Turning the wheel away from the user moves the thumb towards the minimum.
    step(qint64(value()) - qint64(notches) * singleStep() * QApplication::wheelScrollLines());
    emit changed();
}

void TrackBar::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_pageRepeat.timerId()) {
        QSlider::timerEvent(event);
        return;
    }
    if (pageTowardsPointer())
        m_pageRepeat.start(PageRepeatIntervalMs, this);
    else
        m_pageRepeat.stop();
}

// One page step towards the pointer; false once the thumb is under it.
bool TrackBar::pageTowardsPointer()
{
    const QRect thumb = thumbRect();
    const bool vertical = orientation() == Qt::Vertical;
    const int pointer = pixelAlongGroove(m_pointer);
    const int thumbStart = vertical ? thumb.top() : thumb.left();
    const int thumbEnd = vertical ? thumb.bottom() : thumb.right();
    if (pointer >= thumbStart && pointer <= thumbEnd)
        return false;
    const qint64 before = value();
    step(before + (pointer < thumbStart ? -pageStep() : pageStep()));
    return value() != before;
}

QRect TrackBar::thumbRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

int TrackBar::valueAtThumbStart(int pixel) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int first = vertical ? groove.top() : groove.left();
    const int last = (vertical ? groove.bottom() - thumb.height() : groove.right() - thumb.width()) + 1;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), pixel - first, last - first, option.upsideDown);
}

int TrackBar::pixelAlongGroove(const QPoint& point) const
{
    return orientation() == Qt::Vertical ? point.y() : point.x();
}
