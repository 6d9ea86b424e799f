#pragma once

#include "ContentDecoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class HttpGet;
class QTimer;
class WebBrowserCache;

// The time limits of one load; the defaults are the view's.
struct WebBrowserTimeLimits {
    // How long a transfer may go without a byte arriving.
    int stallMs = 15000;
    // How long the connection and the answer's headers may take together.
    int headersMs = 10000;
    // How long a whole load may take, however steadily data trickles in.
    int loadMs = 30000;
};

// What one load brought back: a body with its media type, or the reason it
// failed, worded for the user.
struct WebBrowserDocument {
    QByteArray contentType;
    QByteArray body;
    QString failure;
    bool notAvailableOffline = false;
    // When the server last confirmed this copy, and whether it is the copy
    // on disk, shown offline.
    QDateTime fetched;
    bool fromCache = false;
    // Fresh from the server (200 or 304) and allowed to be kept: the view
    // hands it back to WebBrowserLoader::store() once it has shown it.
    bool storable = false;
    // The server asked that no copy be kept: store() removes the old one.
    bool forgetCachedCopy = false;
    QUrl url;
    QByteArray etag;
    QByteArray lastModified;

    bool failed() const { return !failure.isEmpty() || notAvailableOffline; }
};

// Fetches one document at a time for the view. Online every load asks the
// server, sending the validators of the cached copy so that an unchanged
// document costs a 304; offline it answers from the disk cache alone and
// sends nothing. A load that ends, however it ends, closes its connection.
class WebBrowserLoader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaximumDocumentSize = 16 * 1024 * 1024;
    static constexpr int MaximumRedirects = 10;
    // Work done in one pass of the event loop: decoded bytes of a body, and
    // bytes written to the cache. The rest follows in later passes.
    static constexpr qsizetype DecodeStep = 1024 * 1024;
    static constexpr qsizetype StoreStep = 2 * 1024 * 1024;

    explicit WebBrowserLoader(QObject* parent = nullptr);
    ~WebBrowserLoader() override;

    // Starts loading url, dropping a load still running and closing its
    // connection; finished() follows later, never from inside this call.
    void load(const QUrl& url, bool offline, const WebBrowserTimeLimits& limits);
    // Drops the load still running, if any; nothing follows.
    void stop();
    // Keeps a document that was shown whole in the cache, in place of the
    // copy there once it is written whole; does nothing for one that did
    // not come from the server. A large body is written over several passes
    // of the event loop; the next load() finishes the writing first.
    void store(const WebBrowserDocument& document);

signals:
    void finished(const WebBrowserDocument& document);

private:
    // Where the load stands; the pass timer carries on whichever stage needs
    // a later pass of the event loop.
    enum class Stage { Idle, AnsweringOffline, AwaitingHeaders, ReadingBody };
    enum class Failure {
        Unreachable, NotAnswering, ServerError, TooManyRedirects, InsecureRedirect, UnloadableRedirect,
        SecureConnection, TooLarge, InvalidAnswer, UnknownEncoding, Interrupted, NoContent, PartialContent,
    };

    void openCache();
    void answerFromCache();
    void request(const QUrl& url);
    void onProgress();
    bool takeHeaders();
    void readBody();
    void finishBody();
    void onPass();
    void fail(Failure failure, int status = 0);
    void deliver(const WebBrowserDocument& document);
    void writeStoreStep();
    void finishStoring();

    std::unique_ptr<WebBrowserCache> m_cache;
    bool m_cacheOpened = false;
    WebBrowserTimeLimits m_limits;
    QTimer* m_stall;
    QTimer* m_headersDeadline;
    QTimer* m_loadDeadline;
    QTimer* m_pass;
    QTimer* m_storePass;

    Stage m_stage = Stage::Idle;
    HttpGet* m_get = nullptr;
    QUrl m_url;     // as asked for; the cache keeps the document under it
    QUrl m_current; // where redirects have led
    int m_redirects = 0;
    QByteArray m_body;
    ContentDecoder m_decoder;
    qint64 m_received = 0; // bytes as sent, before decoding
};
