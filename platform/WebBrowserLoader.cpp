#include "WebBrowserLoader.h"

#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace {

using RawHeaders = QNetworkCacheMetaData::RawHeaderList;

// Headers about the connection rather than the document, and ones that no
// longer match once the body is stored decoded.
bool belongsInCache(const QByteArray& name)
{
    static const QByteArrayList skipped{
        "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
        "trailer", "transfer-encoding", "upgrade", "set-cookie", "content-encoding",
        "content-length",
    };
    return !skipped.contains(name.toLower());
}

QByteArray headerValue(const RawHeaders& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

bool setHeaderValue(RawHeaders& headers, const QByteArray& name, const QByteArray& value)
{
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            if (header.second == value)
                return false;
            header.second = value;
            return true;
        }
    }
    headers.append({name, value});
    return true;
}

bool hasDirective(const QByteArray& cacheControl, const QByteArray& directive)
{
    for (const QByteArray& part : cacheControl.split(',')) {
        const QByteArray token = part.trimmed().toLower();
        if (token == directive || token.startsWith(directive + '='))
            return true;
    }
    return false;
}

bool isWebScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QString networkFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // The reply cancels itself when the transfer timeout runs out; loads
        // we drop ourselves are disconnected first and never get here.
        return WebBrowserLoader::tr("Der Server antwortet nicht.");
    case QNetworkReply::TooManyRedirectsError:
        return WebBrowserLoader::tr("Zu viele Weiterleitungen.");
    case QNetworkReply::InsecureRedirectError:
        return WebBrowserLoader::tr("Die Weiterleitung führt zu einer unsicheren Adresse.");
    case QNetworkReply::ProtocolUnknownError:
        return WebBrowserLoader::tr("Die Weiterleitung führt zu einer Adresse, die nicht geladen werden kann.");
    case QNetworkReply::SslHandshakeFailedError:
        return WebBrowserLoader::tr("Die sichere Verbindung ist fehlgeschlagen.");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return WebBrowserLoader::tr("Der Server ist nicht erreichbar.");
    default:
        return WebBrowserLoader::tr("Die Verbindung ist fehlgeschlagen.");
    }
}

} // namespace

WebBrowserLoader::WebBrowserLoader(QObject* parent)
    : QObject(parent)
    , m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { fail(networkFailure(QNetworkReply::TimeoutError)); });
}

WebBrowserLoader::~WebBrowserLoader()
{
    dropReply();
    while (m_storeDevice)
        writeStoreStep();
}

void WebBrowserLoader::load(const QUrl& url, bool offline)
{
    dropReply();
    // The next load may ask for the same copy, offline or by its validators.
    while (m_storeDevice)
        writeStoreStep();
    const quint64 serial = ++m_serial;
    m_url = url.adjusted(QUrl::RemoveFragment);
    openCache();
    if (offline) {
        // Answered from the event loop like a network load, so a caller sees
        // the same order of events in both modes.
        QTimer::singleShot(0, this, [this, url = m_url, serial] { loadFromCache(url, serial); });
        return;
    }
    startRequest(m_url);
}

void WebBrowserLoader::openCache()
{
    if (m_cacheOpened)
        return;
    m_cacheOpened = true;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a place for it the view still loads online; offline it then finds nothing.
    if (base.isEmpty())
        return;
    m_cache = new QNetworkDiskCache(this);
    m_cache->setCacheDirectory(base + QLatin1String("/view"));
    m_cache->setMaximumCacheSize(MaximumCacheSize);
}

void WebBrowserLoader::loadFromCache(const QUrl& url, quint64 serial)
{
    if (serial != m_serial)
        return;
    WebBrowserDocument document;
    // Straight from the cache files: whatever freshness the server gave the
    // copy, offline it is the best there is.
    const QNetworkCacheMetaData metaData = m_cache ? m_cache->metaData(url) : QNetworkCacheMetaData();
    const std::unique_ptr<QIODevice> data(metaData.isValid() ? m_cache->data(url) : nullptr);
    if (data && data->size() > MaximumDocumentSize) {
        // Not one we stored: we never keep more than that.
        document.failure = tr("Die Seite ist zu groß.");
    } else if (data) {
        document.contentType = headerValue(metaData.rawHeaders(), "Content-Type");
        document.body = data->read(MaximumDocumentSize);
    } else {
        document.notAvailableOffline = true;
    }
    deliver(document);
}

void WebBrowserLoader::startRequest(const QUrl& url)
{
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaximumRedirects);
    request.setTransferTimeout(m_transferTimeout);
    // A proxy on the way has to ask the server as well.
    request.setRawHeader("Cache-Control", "max-age=0");
    // Asked for by us, a compressed body is left to us: Qt would inflate it
    // whole before we could count what it grows to.
    request.setRawHeader("Accept-Encoding", ContentDecoder::acceptedEncodings());
    if (m_cache) {
        const QNetworkCacheMetaData metaData = m_cache->metaData(url);
        if (metaData.isValid()) {
            const QByteArray etag = headerValue(metaData.rawHeaders(), "ETag");
            const QByteArray lastModified = headerValue(metaData.rawHeaders(), "Last-Modified");
            if (!etag.isEmpty())
                request.setRawHeader("If-None-Match", etag);
            if (!lastModified.isEmpty())
                request.setRawHeader("If-Modified-Since", lastModified);
        }
    }

    m_decoder.start({});
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(ReadBufferSize);
    m_deadline->start(m_loadDeadline);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &WebBrowserLoader::checkHeaders);
    connect(m_reply, &QNetworkReply::readyRead, this, &WebBrowserLoader::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &WebBrowserLoader::finishReply);
}

void WebBrowserLoader::checkHeaders()
{
    // Neither an error body nor an oversized one is worth receiving.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        fail(tr("Der Server meldet den Fehler %1.").arg(status));
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > MaximumDocumentSize)
        fail(tr("Die Seite ist zu groß."));
}

// Reads what has arrived and decodes it, at most DecodeStep bytes of output
// per pass of the event loop; when more waits, a later pass goes on. False
// when the load has ended with an error.
bool WebBrowserLoader::readBody()
{
    if (m_received == 0 && !m_decoder.hasPending()) {
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding");
        if (!m_decoder.start(encoding)) {
            fail(tr("Die Seite ist in einem unbekannten Format verpackt."));
            return false;
        }
        // Room for the whole body at once: growing a large array copies it,
        // which costs a stall and twice the memory. Pages not written to
        // take no memory.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const bool known = length.isValid() && encoding.isEmpty() && length.toLongLong() <= MaximumDocumentSize;
        if (m_reply->bytesAvailable() > 0)
            m_body.reserve(known ? length.toLongLong() : MaximumDocumentSize + 2 * ReadBufferSize);
    }
    QByteArray chunk;
    const qsizetype start = m_body.size();
    const qint64 receivedBefore = m_received;
    for (;;) {
        if (m_decoder.hasPending()) {
            const qsizetype budget = DecodeStep - (m_body.size() - start);
            const auto result = m_decoder.decode(m_body, MaximumDocumentSize, budget);
            if (result == ContentDecoder::Result::TooLarge) {
                fail(tr("Die Seite ist zu groß."));
                return false;
            }
            if (result == ContentDecoder::Result::Corrupt) {
                fail(tr("Der Server hat eine ungültige Antwort gesendet."));
                return false;
            }
            if (m_decoder.hasPending()) {
                pauseReading();
                return true;
            }
        }
        if (!m_reply->isOpen() || m_reply->bytesAvailable() <= 0)
            return true;
        if (m_body.size() - start >= DecodeStep || m_received - receivedBefore >= DecodeStep) {
            // Qt may hold more than its read buffer (it does for chunked bodies).
            pauseReading();
            return true;
        }
        // In pieces no larger than Qt's buffer, so neither Qt nor we hold
        // more than the cap however far a compressed body would expand.
        chunk.resize(ReadBufferSize);
        const qint64 read = m_reply->read(chunk.data(), chunk.size());
        if (read <= 0)
            return true;
        m_received += read;
        if (m_received > MaximumDocumentSize) {
            fail(tr("Die Seite ist zu groß."));
            return false;
        }
        m_decoder.push(QByteArrayView(chunk.constData(), read));
    }
}

void WebBrowserLoader::pauseReading()
{
    m_readingPaused = true;
    QTimer::singleShot(0, this, [this, serial = m_serial] { resumeBody(serial); });
}

void WebBrowserLoader::resumeBody(quint64 serial)
{
    if (serial != m_serial || !m_reply || !m_readingPaused)
        return;
    m_readingPaused = false;
    if (readBody() && !m_readingPaused && m_reply->isFinished())
        finishReply();
}

void WebBrowserLoader::finishReply()
{
    // While reading is spread over passes of the event loop, resumeBody()
    // comes back here once it is done.
    if (m_readingPaused)
        return;
    if (!readBody() || m_readingPaused)
        return;

    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400) {
        fail(tr("Der Server meldet den Fehler %1.").arg(status));
        return;
    }
    if (interrupted()) {
        fail(tr("Die Verbindung wurde unterbrochen."));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(networkFailure(m_reply->error()));
        return;
    }
    if (!isWebScheme(m_reply->url())) {
        fail(networkFailure(QNetworkReply::ProtocolUnknownError));
        return;
    }

    WebBrowserDocument document;
    if (status == 304) {
        if (!refreshCachedCopy(document)) {
            fail(tr("Der Server hat eine ungültige Antwort gesendet."));
            return;
        }
    } else if (status >= 200 && status < 300) {
        document.contentType = m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        m_body.squeeze();
        document.body = m_body;
        document.cacheEntry = cacheEntry();
    } else {
        fail(tr("Der Server hat eine ungültige Antwort gesendet."));
        return;
    }
    deliver(document);
}

bool WebBrowserLoader::interrupted() const
{
    // Only once the server has answered: before that it was not reached.
    // A server that stops sending without closing does not answer.
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        return false;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() == 204 || status.toInt() < 200 || status.toInt() >= 300)
        return false;
    if (error == QNetworkReply::RemoteHostClosedError || !m_decoder.complete())
        return true;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && m_received < length.toLongLong();
}

QNetworkCacheMetaData WebBrowserLoader::cacheEntry() const
{
    if (!m_cache)
        return {};
    // Kept under the address asked for, not where a redirect led, since that
    // is the address the next offline load asks for.
    if (hasDirective(m_reply->rawHeader("Cache-Control"), "no-store")) {
        m_cache->remove(m_url);
        return {};
    }
    RawHeaders headers;
    for (const auto& header : m_reply->rawHeaderPairs()) {
        if (belongsInCache(header.first))
            headers.append(header);
    }
    QNetworkCacheMetaData metaData;
    metaData.setUrl(m_url);
    metaData.setRawHeaders(headers);
    metaData.setLastModified(m_reply->header(QNetworkRequest::LastModifiedHeader).toDateTime());
    metaData.setSaveToDisk(true);
    metaData.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, 200}});
    return metaData;
}

void WebBrowserLoader::store(const WebBrowserDocument& document)
{
    while (m_storeDevice)
        writeStoreStep();
    if (!m_cache || !document.cacheEntry.isValid())
        return;
    m_storeDevice = m_cache->prepare(document.cacheEntry);
    if (!m_storeDevice)
        return;
    m_storeUrl = document.cacheEntry.url();
    m_storeData = document.body;
    m_storeWritten = 0;
    writeStoreStep();
}

void WebBrowserLoader::writeStoreStep()
{
    if (!m_storeDevice)
        return;
    const qsizetype step = qMin(StoreStep, m_storeData.size() - m_storeWritten);
    if (m_storeDevice->write(m_storeData.constData() + m_storeWritten, step) != step) {
        abandonStore();
        return;
    }
    m_storeWritten += step;
    if (m_storeWritten < m_storeData.size()) {
        QTimer::singleShot(0, this, &WebBrowserLoader::writeStoreStep);
        return;
    }
    m_cache->insert(m_storeDevice);
    m_storeDevice = nullptr;
    m_storeData = QByteArray();
}

void WebBrowserLoader::abandonStore()
{
    if (!m_storeDevice)
        return;
    // With an insertion pending, remove() cancels just that one; the copy
    // already on disk stays.
    m_cache->remove(m_storeUrl);
    m_storeDevice = nullptr;
    m_storeData = QByteArray();
}

bool WebBrowserLoader::refreshCachedCopy(WebBrowserDocument& document)
{
    if (!m_cache)
        return false;
    QNetworkCacheMetaData metaData = m_cache->metaData(m_url);
    {
        const std::unique_ptr<QIODevice> data(metaData.isValid() ? m_cache->data(m_url) : nullptr);
        if (!data)
            return false;
        document.contentType = headerValue(metaData.rawHeaders(), "Content-Type");
        document.body = data->readAll();
    }
    // A 304 may carry new validators; the entry is only rewritten when it does.
    RawHeaders headers = metaData.rawHeaders();
    bool changed = false;
    for (const QByteArray name : {"ETag", "Last-Modified", "Cache-Control", "Expires"}) {
        const QByteArray value = m_reply->rawHeader(name);
        if (!value.isEmpty())
            changed = setHeaderValue(headers, name, value) || changed;
    }
    if (changed) {
        metaData.setRawHeaders(headers);
        const QDateTime lastModified = m_reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
        if (lastModified.isValid())
            metaData.setLastModified(lastModified);
        m_cache->updateMetaData(metaData);
    }
    return true;
}

void WebBrowserLoader::fail(const QString& reason)
{
    WebBrowserDocument document;
    document.failure = reason;
    deliver(document);
}

void WebBrowserLoader::deliver(const WebBrowserDocument& document)
{
    dropReply();
    emit finished(document);
}

void WebBrowserLoader::dropReply()
{
    m_deadline->stop();
    m_received = 0;
    m_readingPaused = false;
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        // Deleting a reply ends its transfer and closes the connection.
        // abort() would do the same but collides with an error the transfer
        // may already have reported on its way to us.
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    m_body = QByteArray();
}
