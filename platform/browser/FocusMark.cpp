#include "FocusMark.h"

#include <QEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

namespace {

// Wide enough for the frames that styles draw, narrow beside any picture.
constexpr int BandWidth = 3;

} // namespace

FocusMark::FocusMark(QWidget* view)
    : QWidget(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setVisible(view->hasFocus());
    view->installEventFilter(this);
}

void FocusMark::paintEvent(QPaintEvent*)
{
    // The view's state decides, as it would for a frame the view drew itself:
    // a style that marks only focus reached by the keyboard does so here too.
    QStyleOptionFocusRect option;
    option.initFrom(parentWidget());
    option.rect = rect();
    QStylePainter painter(this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

void FocusMark::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    setMask(QRegion(rect()) - QRegion(rect().adjusted(BandWidth, BandWidth, -BandWidth, -BandWidth)));
}

// Installed on the view alone.
bool FocusMark::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
        show();
        break;
    case QEvent::FocusOut:
        hide();
        break;
    // A page the view makes later would otherwise lie above the mark; one
    // made before it lies below it already.
    case QEvent::ChildAdded:
        raise();
        break;
    default:
        break;
    }
    return false;
}
