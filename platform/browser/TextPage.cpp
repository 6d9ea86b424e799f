#include "TextPage.h"

TextPage::TextPage(QWidget* parent)
    : QTextBrowser(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // A host name or address longer than the page is wide breaks inside it
    // rather than running on behind a scroll bar.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Only the strategy is set here: family and size still come from the
    // window, and a font it is given later keeps the strategy.
    QFont oneFont;
    oneFont.setStyleStrategy(QFont::NoFontMerging);
    setFont(oneFont);
}
