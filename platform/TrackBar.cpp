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

// Qt's slider leaves the thumb alone while another button is down; here only
// the left button counts, as for the channel.
QMouseEvent leftButtonAlone(const QMouseEvent& event)
{
    const Qt::MouseButtons down = event.type() == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    return QMouseEvent(event.type(), event.position(), event.scenePosition(), event.globalPosition(),
                       Qt::LeftButton, down, event.modifiers(), event.pointingDevice());
}

} // namespace

TrackBar::TrackBar(QWidget* parent)
    : QSlider(Qt::Vertical, parent)
{
    setSingleStep(1);
    setPageStep(2);
    setTickPosition(NoTicks);
    setFocusPolicy(Qt::ClickFocus);
    // Qt puts a vertical slider's minimum at the bottom unless it is inverted.
    setInvertedAppearance(true);
    // Besides a value set by code, this notifies each step of a drag: Qt drags
    // the thumb and sets the value only for a move that changes it.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        if (!m_userStep)
            emit changed();
    });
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
    if (event->button() != Qt::LeftButton || m_paging || isSliderDown()) {
        event->ignore();
        return;
    }
    m_pointer = event->position().toPoint();
    if (thumbRect().contains(m_pointer)) {
        QMouseEvent leftAlone = leftButtonAlone(*event);
        QSlider::mousePressEvent(&leftAlone);
        event->setAccepted(leftAlone.isAccepted());
        return;
    }
    // Beside the thumb Qt would page on past the pointer; this channel stops under it.
    event->accept();
    m_paging = true;
    if (pageTowardsPointer())
        m_pageRepeat.start(PageRepeatDelayMs, this);
}

void TrackBar::mouseMoveEvent(QMouseEvent* event)
{
    m_pointer = event->position().toPoint();
    QSlider::mouseMoveEvent(event);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !(m_paging || isSliderDown())) {
        event->ignore();
        return;
    }
    event->accept();
    m_pageRepeat.stop();
    m_paging = false;
    if (isSliderDown()) {
        QMouseEvent leftAlone = leftButtonAlone(*event);
        QSlider::mouseReleaseEvent(&leftAlone);
    }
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

int TrackBar::pixelAlongGroove(const QPoint& point) const
{
    return orientation() == Qt::Vertical ? point.y() : point.x();
}
