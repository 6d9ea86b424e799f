#pragma once

#include "ContentDecoder.h"

#include <QByteArray>
#include <QNetworkCacheMetaData>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkDiskCache;
class QNetworkReply;
class QTimer;

// What one load brought back: a body with its media type, or the reason it
// failed, worded for the user.
struct WebBrowserDocument {
    QByteArray contentType;
    QByteArray body;
    QString failure;
    bool notAvailableOffline = false;
    // Set on a document fresh from the server that may be cached; the view
    // hands it back to WebBrowserLoader::store() once it has shown it.
    QNetworkCacheMetaData cacheEntry;

    bool failed() const { return !failure.isEmpty() || notAvailableOffline; }
};

// Fetches one document at a time for the view. Online every load asks the
// server, sending the validators of the cached copy so that an unchanged
// document costs a 304; offline it answers from the disk cache alone and
// sends nothing. The cache is ours to manage rather than the network
// manager's, because the manager would serve fresh-looking copies without
// asking and stale ones on a server error, and refuse some entries offline.
class WebBrowserLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaximumDocumentSize = 16 * 1024 * 1024;
    static constexpr qint64 MaximumCacheSize = 32 * 1024 * 1024;
    static constexpr int MaximumRedirects = 10;
    // Qt holds at most this much of a body that is not read yet.
    static constexpr qint64 ReadBufferSize = 64 * 1024;
    // Work done in one pass of the event loop: decoded bytes of a body, and
    // bytes written to the cache. The rest follows in later passes.
    static constexpr qsizetype DecodeStep = 1024 * 1024;
    static constexpr qsizetype StoreStep = 2 * 1024 * 1024;

    explicit WebBrowserLoader(QObject* parent = nullptr);
    ~WebBrowserLoader() override;

    // How long a transfer may go without progress, and how long a whole
    // load may take, however steadily data trickles in.
    void setTransferTimeout(int msecs) { m_transferTimeout = msecs; }
    void setLoadDeadline(int msecs) { m_loadDeadline = msecs; }

    // Starts loading url, dropping a load still running; finished() follows
    // later, never from inside this call.
    void load(const QUrl& url, bool offline);
    // Keeps a document that was shown whole in the cache, replacing the
    // copy there; does nothing for one that did not come from the server.
    // A large body is written over several passes of the event loop; the
    // next load() finishes the writing first.
    void store(const WebBrowserDocument& document);

signals:
    void finished(const WebBrowserDocument& document);

private:
    void openCache();
    void loadFromCache(const QUrl& url, quint64 serial);
    void startRequest(const QUrl& url);
    bool readBody();
    void pauseReading();
    void resumeBody(quint64 serial);
    void writeStoreStep();
    void abandonStore();
    void checkHeaders();
    void finishReply();
    void fail(const QString& reason);
    void deliver(const WebBrowserDocument& document);
    QNetworkCacheMetaData cacheEntry() const;
    bool interrupted() const;
    bool refreshCachedCopy(WebBrowserDocument& document);
    void dropReply();

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkDiskCache* m_cache = nullptr;
    bool m_cacheOpened = false;
    int m_transferTimeout = 15000;
    int m_loadDeadline = 30000;
    QTimer* m_deadline = nullptr;

    QNetworkReply* m_reply = nullptr;
    QUrl m_url;
    QByteArray m_body;
    ContentDecoder m_decoder;
    qint64 m_received = 0; // bytes as sent, before decoding
    bool m_readingPaused = false; // a later pass of the event loop reads on
    quint64 m_serial = 0;

    QIODevice* m_storeDevice = nullptr;
    QUrl m_storeUrl;
    QByteArray m_storeData;
    qsizetype m_storeWritten = 0;
};
