/*
 * A repeating timer polls for the active modal widget; its ticks still arrive while a box blocks
 * its caller.
 */
#include "BoxWatcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

BoxWatcher::BoxWatcher(Boxes boxes, std::function<void(QMessageBox*)> inspect, QObject* parent)
    : QObject(parent)
    , m_boxes(boxes)
    , m_inspect(std::move(inspect))
{
    connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::poll);
    m_timer.start(10);
}

void BoxWatcher::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return;
    ++m_seen;
    // Stopped before inspect and the click, so an event loop run by either cannot poll again.
    if (m_boxes == OneBox)
        m_timer.stop();
    if (m_inspect)
        m_inspect(box);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
    if (m_boxes == OneBox)
        deleteLater();
}
