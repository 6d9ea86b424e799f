#pragma once

#include "PageLoad.h"

#include <QObject>

#include <functional>
#include <memory>
#include <thread>

// The view's worker: one thread per view that runs each load from request to
// a result ready to show (PageLoad: the transfer, telling a picture from a
// text, the decode, the one read and the write of the disk cache), so the
// thread that calls load() only receives the finished result. The latest
// load wins: a new one replaces the one waiting and cancels the one running,
// whose transfer and decode stop at once and whose data goes with it.
class WebBrowserLoader : public QObject {
    Q_OBJECT
public:
    // Makes the fetcher on the worker thread; null with *why set when there is none.
    using FetcherFactory = std::function<std::unique_ptr<HttpFetcher>(QString* why)>;

    // The HTTP module beside the program and the cache in the user's cache folder.
    explicit WebBrowserLoader(QObject* parent = nullptr);
    // The given fetcher and cache folder (empty: no cache).
    WebBrowserLoader(FetcherFactory makeFetcher, const QString& cacheFolder, QObject* parent = nullptr);
    // Cancels the running load and joins the thread, which then stops
    // within what one step of a transfer or a decode costs.
    ~WebBrowserLoader() override;

    // Starts the thread, which makes its fetcher in the background, so the
    // first load does not wait for it. load() does this by itself.
    void prepare();
    // Starts loading, dropping a load still waiting or running; finished()
    // follows later, never from inside this call.
    void load(const PageRequest& request);
    // Drops the load still running, if any; nothing follows.
    void stop();

signals:
    void finished(const PageResult& result);

private:
    struct Shared;
    void deliver(quint64 id, const PageResult& result);

    std::unique_ptr<Shared> m_shared;
    std::thread m_thread;
    quint64 m_lastLoad = 0;
};
