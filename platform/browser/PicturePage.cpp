/*
 * Shows a decoded picture in a scroll area and steps through its frames if there are several.
 * showPicture() keeps the frames and puts the first on the canvas; from then on a single-shot
 * timer calls nextFrame(), which shows the next one and has updateAnimation() start the timer
 * again. Show, hide and window state events also go through updateAnimation(), so the rule for
 * when an animation may run stands in one place.
 */
#include "PicturePage.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Paints the current frame, only the part that is exposed, so a large
// animation costs what the view shows of it.
class PictureCanvas : public QWidget {
public:
    using QWidget::QWidget;

    // Does not resize the canvas; the page does that once per picture, from its first frame.
    void setImage(const QImage& image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        // Source and target use the same rectangle because the canvas is as large as the picture:
        // an exposed area of 200 by 80 at (100, 50) is copied from just there. A frame larger than
        // the first would be cut off.
        painter.drawImage(event->rect().topLeft(), m_image, event->rect());
    }

private:
    QImage m_image;
};

} // namespace

PicturePage::PicturePage(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_area = new QScrollArea(this);
    m_area->setObjectName(QStringLiteral("pictureArea"));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setFocusPolicy(Qt::NoFocus);
    m_area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_canvas = new PictureCanvas;
    m_canvas->setObjectName(QStringLiteral("pictureCanvas"));
    m_canvas->setFocusPolicy(Qt::NoFocus);
    m_canvas->resize(0, 0);
    // The scroll area takes ownership of the canvas and, not being set to resize its widget,
    // leaves it at the picture's size.
    m_area->setWidget(m_canvas);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);

    // Frames carry their own delays, so the timer is started anew for each one instead of
    // repeating at a fixed interval.
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &PicturePage::nextFrame);
}

void PicturePage::clear()
{
    // The timer must not outlive the frames: nextFrame() takes a remainder by their count, which
    // is 0 once the list is empty.
    m_frameTimer.stop();
    m_frames.clear();
    m_frame = 0;
    static_cast<PictureCanvas*>(m_canvas)->setImage({});
    m_canvas->resize(0, 0);
}

bool PicturePage::isAnimating() const
{
    return m_frameTimer.isActive();
}

void PicturePage::showPicture(const PictureDecoder::Picture& picture)
{
    if (picture.frames.isEmpty()) {
        clear();
        return;
    }
    // updateAnimation() leaves a running timer alone, so without this stop the new first frame
    // would be shown for what was left of the old picture's delay.
    m_frameTimer.stop();
    m_frames = picture.frames;
    showFrame(0);
    m_canvas->resize(m_frames.constFirst().image.size());
    m_area->horizontalScrollBar()->setValue(0);
    m_area->verticalScrollBar()->setValue(0);
    updateAnimation();
}

void PicturePage::showFrame(int index)
{
    m_frame = index;
    static_cast<PictureCanvas*>(m_canvas)->setImage(m_frames.at(index).image);
}

void PicturePage::nextFrame()
{
    // Wraps round to the start: with three frames, (2 + 1) % 3 gives 0 after the last, so the
    // animation repeats for as long as it may run.
    showFrame((m_frame + 1) % int(m_frames.size()));
    updateAnimation();
}

void PicturePage::updateAnimation()
{
    // A minimised window still counts as visible in Qt, so isVisible() alone would keep the timer
    // going there.
    const bool run = m_frames.size() > 1 && isVisible() && !(window()->windowState() & Qt::WindowMinimized);
    if (!run)
        m_frameTimer.stop();
    else if (!m_frameTimer.isActive())
        m_frameTimer.start(m_frames.at(m_frame).delayMs);
}

// Runs at each show, because a page moved to another window is hidden by the move and shown again
// there. The old window may be gone by then, in which case the QPointer is null and there is no
// filter to remove.
void PicturePage::watchWindow()
{
    QWidget* top = window();
    if (top == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    top->installEventFilter(this);
}

void PicturePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    watchWindow();
    updateAnimation();
}

void PicturePage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // m_frame stays as it is, so the next show resumes at the same frame, with its full delay.
    updateAnimation();
}

bool PicturePage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow.data() && event->type() == QEvent::WindowStateChange)
        updateAnimation();
    return QWidget::eventFilter(watched, event);
}

void PicturePage::keyPressEvent(QKeyEvent* event)
{
    // The keys that scroll move the scroll bars directly; the rest stay
    // unaccepted for the page's owner.
    QScrollBar* vertical = m_area->verticalScrollBar();
    QScrollBar* horizontal = m_area->horizontalScrollBar();
    QScrollBar* bar = vertical;
    QAbstractSlider::SliderAction action = QAbstractSlider::SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    case Qt::Key_Left:
        bar = horizontal;
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Right:
        bar = horizontal;
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    default:
        event->ignore();
        return;
    }
    // The bar keeps the value within its range, so at an end, or when the picture fits, nothing
    // moves; the key is accepted all the same and does not travel on to the parent.
    bar->triggerAction(action);
    event->accept();
}
