#pragma once

#include <QWidget>

// The style's focus frame around the part of a view that shows, drawn above
// the view's pages (picture, text or none) while the view has the focus. Only
// a narrow band along the edge is drawn, so what the page shows inside keeps
// its colours. It takes no input: clicks and keys reach the view beneath. The
// owner sets its geometry.
class FocusMark : public QWidget {
    Q_OBJECT
public:
    explicit FocusMark(QWidget* view);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* view, QEvent* event) override;
};
