#include "WebBrowserLoader.h"

#include "FetchModule.h"
#include "WebBrowserCache.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>
#include <optional>

struct WebBrowserLoader::Shared {
    struct Task {
        quint64 id = 0;
        PageRequest request;
        std::shared_ptr<std::atomic_bool> cancelled;
    };

    FetcherFactory makeFetcher;
    QString cacheFolder;

    std::mutex mutex;
    std::condition_variable wake;
    // At most one load waits: a newer one takes its place.
    std::optional<Task> waiting;
    bool quit = false;
    // The load under way, and the fetcher it runs on: a newer load, stop()
    // and the end cancel it and wake the fetcher.
    std::shared_ptr<std::atomic_bool> running;
    HttpFetcher* fetcher = nullptr;

    // Called with the mutex held.
    void cancelLoads()
    {
        waiting.reset();
        if (running)
            running->store(true);
        if (fetcher)
            fetcher->wake();
    }

    void work(WebBrowserLoader* loader);
};

void WebBrowserLoader::Shared::work(WebBrowserLoader* loader)
{
    QString why;
    const std::unique_ptr<HttpFetcher> ownFetcher = makeFetcher(&why);
    {
        const std::lock_guard lock(mutex);
        fetcher = ownFetcher.get();
    }
    // Without a place for it the view still loads online; offline it then finds nothing.
    std::optional<WebBrowserCache> cache;
    if (!cacheFolder.isEmpty())
        cache.emplace(cacheFolder);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return quit || waiting; });
            if (quit)
                break;
            task = *std::exchange(waiting, std::nullopt);
            running = task.cancelled;
        }
        std::optional<PageResult> result =
            PageLoad::run(task.request, ownFetcher.get(), cache ? &*cache : nullptr, *task.cancelled);
        {
            const std::lock_guard lock(mutex);
            running.reset();
        }
        if (!result || task.cancelled->load())
            continue;
        if (result->failure == PageResult::Failure::NoHttp)
            result->detail = why;
        // The loader outlives this: its destructor joins the thread first.
        QMetaObject::invokeMethod(
            loader, [loader, id = task.id, result = *std::move(result)] { loader->deliver(id, result); },
            Qt::QueuedConnection);
    }
    const std::lock_guard lock(mutex);
    fetcher = nullptr;
}

WebBrowserLoader::WebBrowserLoader(QObject* parent)
    : WebBrowserLoader(
          [programFolder = QCoreApplication::applicationDirPath()](QString* why) {
              return FetchModule::create(programFolder, why);
          },
          [] {
              const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
              return base.isEmpty() ? QString() : base + QLatin1String("/pages");
          }(),
          parent)
{
}

WebBrowserLoader::WebBrowserLoader(FetcherFactory makeFetcher, const QString& cacheFolder, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_unique<Shared>())
{
    m_shared->makeFetcher = std::move(makeFetcher);
    m_shared->cacheFolder = cacheFolder;
}

WebBrowserLoader::~WebBrowserLoader()
{
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->quit = true;
        m_shared->cancelLoads();
    }
    // The worker leaves its loop only when the queue is empty, so the join also waits for the
    // stores still in it.
    m_shared->wake.notify_all();
    m_thread.join();
}

void WebBrowserLoader::prepare()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { m_shared->work(this); });
}

void WebBrowserLoader::load(const PageRequest& request)
{
    prepare();
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->cancelLoads();
        m_shared->waiting = Shared::Task{++m_lastLoad, request, std::make_shared<std::atomic_bool>(false)};
    }
    m_shared->wake.notify_all();
}

void WebBrowserLoader::stop()
{
    // A result already on its way is for a load that no longer counts.
    ++m_lastLoad;
    if (!m_thread.joinable())
        return;
    const std::lock_guard lock(m_shared->mutex);
    m_shared->cancelLoads();
}

void WebBrowserLoader::deliver(quint64 id, const PageResult& result)
{
    // If load 3 has been posted and stop() then raises the count to 4, the result is dropped here.
    // The count has no lock, so load() and stop() belong on the loader's own thread.
    if (id == m_lastLoad)
        emit finished(result);
}
