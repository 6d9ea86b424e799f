#pragma once

#include "PageLoad.h"

#include <QObject>

#include <memory>
#include <thread>

// Fetches one document at a time for the view, on a thread of its own: the
// transfer, the decoding of the body and every read and write of the disk
// cache happen there, and the thread that calls load() only receives the
// finished result. Online every load asks the server, sending the cached
// copy's validators so that an unchanged document costs a 304; offline it
// answers from the cache alone. A load that is dropped (a newer load, stop(),
// the loader's end) closes its connection at once.
class WebBrowserLoader : public QObject {
    Q_OBJECT
public:
    explicit WebBrowserLoader(QObject* parent = nullptr);
    // Ends the running load and the thread; waits for nothing longer than
    // closing a connection and writing what store() was given.
    ~WebBrowserLoader() override;

    // Starts the thread and loads the HTTP module in the background, so the
    // first load does not wait for it. load() does this by itself.
    void prepare();
    // Starts loading, dropping a load still running; finished() follows
    // later, never from inside this call.
    void load(const PageRequest& request);
    // Drops the load still running, if any; nothing follows.
    void stop();
    // Keeps a document that was shown whole in the cache, in place of the
    // copy there, unless that copy is a picture and this is none. Removes
    // the cached copy instead for a result the server wants forgotten. The
    // next load sees the cache as this leaves it.
    void store(const PageResult& result);

signals:
    void finished(const PageResult& result);

private:
    struct Shared;
    void deliver(quint64 id, const PageResult& result);

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    quint64 m_lastLoad = 0;
};
