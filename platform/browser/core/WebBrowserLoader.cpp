/*
 * One worker thread takes tasks from a single queue in order: a load runs through PageLoad and its
 * result is posted back to the loader's thread, a store goes to the disk cache. As both kinds
 * share the queue, a load queued after a store finds the cache as that store left it. The queue,
 * the quit flag and the pointers to the running work are guarded by the mutex in Shared. A new
 * load drops queued loads and cancels the running one, while the number in m_lastLoad filters out
 * results that were already posted.
 */
#include "WebBrowserLoader.h"

#include "FetchModule.h"
#include "WebBrowserCache.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

struct WebBrowserLoader::Shared {
    struct Task {
        quint64 load = 0; // 0: a store
        PageRequest request;
        std::shared_ptr<std::atomic_bool> cancelled;
        PageResult store;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool quit = false;
    // The load under way, and the fetcher it runs on: a newer load, stop()
    // and the end cancel it and wake the fetcher.
    std::shared_ptr<std::atomic_bool> running;
    // Owned by work() and lent out here under the mutex; null before the worker has made it and
    // after the worker has ended.
    HttpFetcher* fetcher = nullptr;
    QString programFolder;
    QString cacheFolder;

    // Called with the mutex held.
    void cancelLoads()
    {
        // Stores carry the number 0 and stay in the queue, so dropping loads never loses a
        // document that waits to be kept.
        std::erase_if(tasks, [](const Task& task) { return task.load != 0; });
        if (running)
            running->store(true);
        if (fetcher)
            fetcher->wake();
    }

    void work(WebBrowserLoader* loader);
    static void keep(WebBrowserCache& cache, const PageResult& result);
};

void WebBrowserLoader::Shared::work(WebBrowserLoader* loader)
{
    QString why;
    std::unique_ptr<HttpFetcher> ownFetcher = FetchModule::create(programFolder, &why);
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
            wake.wait(lock, [this] { return quit || !tasks.empty(); });
            // At the end, what was shown is still kept; loads are gone by then.
            if (tasks.empty())
                break;
            task = std::move(tasks.front());
            tasks.pop_front();
            // Set in the same locked section that takes the task off the queue; otherwise a cancel
            // in between would find the load neither queued nor running and miss it.
            if (task.load != 0)
                running = task.cancelled;
        }
        if (task.load == 0) {
            if (cache)
                keep(*cache, task.store);
            continue;
        }
        std::optional<PageResult> result =
            PageLoad::run(task.request, ownFetcher.get(), cache ? &*cache : nullptr, *task.cancelled);
        {
            const std::lock_guard lock(mutex);
            running.reset();
        }
        // The loader is still alive here because its destructor joins this thread. The queued call
        // runs deliver() on the loader's own thread; a cancel that comes after this check is
        // caught there by the number.
        if (result && !task.cancelled->load()) {
            QMetaObject::invokeMethod(
                loader, [loader, id = task.load, result = *std::move(result)] { loader->deliver(id, result); },
                Qt::QueuedConnection);
        }
    }
    // Must come before ownFetcher is destroyed on return, or cancelLoads() could wake a fetcher
    // that is gone.
    const std::lock_guard lock(mutex);
    fetcher = nullptr;
}

void WebBrowserLoader::Shared::keep(WebBrowserCache& cache, const PageResult& result)
{
    const WebDocument& document = result.document;
    // Done before the storable check, so that a result which is only to be forgotten still removes
    // the old copy.
    if (result.forgetCachedCopy)
        cache.remove(document.url);
    if (!result.storable)
        return;
    // A login page of a hotel's network is no reason to lose the picture.
    if (!document.picture) {
        const std::optional<WebDocument> cached = cache.read(document.url, false);
        if (cached && cached->picture)
            return;
    }
    cache.write(document);
}

WebBrowserLoader::WebBrowserLoader(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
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
    if (m_thread.joinable())
        return;
    // Written without the mutex, which is fine only because the worker does not exist yet; it
    // reads both folders once it starts.
    m_shared->programFolder = QCoreApplication::applicationDirPath();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!base.isEmpty())
        m_shared->cacheFolder = base + QLatin1String("/pages");
    m_thread = std::thread([shared = m_shared, this] { shared->work(this); });
}

void WebBrowserLoader::load(const PageRequest& request)
{
    prepare();
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->cancelLoads();
        // Numbers start at 1, as 0 marks a store.
        m_shared->tasks.push_back({++m_lastLoad, request, std::make_shared<std::atomic_bool>(false), {}});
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

void WebBrowserLoader::store(const PageResult& result)
{
    if (!result.storable && !result.forgetCachedCopy)
        return;
    prepare();
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->tasks.push_back({0, {}, {}, result});
    }
    m_shared->wake.notify_all();
}

void WebBrowserLoader::deliver(quint64 id, const PageResult& result)
{
    // If load 3 has been posted and stop() then raises the count to 4, the result is dropped here.
    // The count has no lock, so load() and stop() belong on the loader's own thread.
    if (id == m_lastLoad)
        emit finished(result);
}
