#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QMessageBox;

// Watches for modal message boxes, which run their own event loop: every
// 10 ms it looks for one, hands it to inspect and then closes it with its OK
// button (or rejects it when it has none). A watcher for one box deletes
// itself after that box.
class BoxWatcher : public QObject {
public:
    enum Boxes { OneBox, EveryBox };

    BoxWatcher(Boxes boxes, std::function<void(QMessageBox*)> inspect, QObject* parent = nullptr);

    int boxesSeen() const { return m_seen; }

private:
    void poll();

    Boxes m_boxes;
    std::function<void(QMessageBox*)> m_inspect;
    QTimer m_timer;
    int m_seen = 0;
};
