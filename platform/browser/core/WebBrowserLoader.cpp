#include "WebBrowserLoader.h"

#include "HttpGet.h"
#include "WebBrowserCache.h"

#include <QStandardPaths>
#include <QTimer>

namespace {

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

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The server as the user would write it: host, and the port when it is not the usual one.
QString serverOf(const QUrl& url)
{
    return url.port() == -1 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}

QTimer* singleShotTimer(QObject* parent)
{
    auto* timer = new QTimer(parent);
    timer->setSingleShot(true);
    return timer;
}

} // namespace

WebBrowserLoader::WebBrowserLoader(QObject* parent)
    : QObject(parent)
    , m_stall(singleShotTimer(this))
    , m_headersDeadline(singleShotTimer(this))
    , m_loadDeadline(singleShotTimer(this))
    , m_pass(singleShotTimer(this))
    , m_storePass(singleShotTimer(this))
{
    for (QTimer* limit : {m_stall, m_headersDeadline, m_loadDeadline})
        connect(limit, &QTimer::timeout, this, [this] { fail(Failure::NotAnswering); });
    connect(m_pass, &QTimer::timeout, this, &WebBrowserLoader::onPass);
    connect(m_storePass, &QTimer::timeout, this, &WebBrowserLoader::writeStoreStep);
}

WebBrowserLoader::~WebBrowserLoader()
{
    stop();
    finishStoring();
}

void WebBrowserLoader::load(const QUrl& url, bool offline, const WebBrowserTimeLimits& limits)
{
    stop();
    // The next load may ask for the same copy, offline or by its validators.
    finishStoring();
    m_limits = limits;
    m_url = url.adjusted(QUrl::RemoveFragment);
    m_current = m_url;
    openCache();
    if (offline) {
        // Answered from the event loop like a network load, so a caller sees
        // the same order of events in both modes.
        m_stage = Stage::AnsweringOffline;
        m_pass->start(0);
        return;
    }
    m_redirects = 0;
    m_loadDeadline->start(m_limits.loadMs);
    request(m_url);
}

void WebBrowserLoader::stop()
{
    m_stage = Stage::Idle;
    for (QTimer* timer : {m_stall, m_headersDeadline, m_loadDeadline, m_pass})
        timer->stop();
    if (m_get) {
        disconnect(m_get, nullptr, this, nullptr);
        m_get->abort();
        m_get->deleteLater();
        m_get = nullptr;
    }
    m_body = QByteArray();
    m_received = 0;
}

void WebBrowserLoader::openCache()
{
    if (m_cacheOpened)
        return;
    m_cacheOpened = true;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Without a place for it the view still loads online; offline it then finds nothing.
    if (!base.isEmpty())
        m_cache = std::make_unique<WebBrowserCache>(base + QLatin1String("/pages"));
}

void WebBrowserLoader::onPass()
{
    if (m_stage == Stage::AnsweringOffline)
        answerFromCache();
    else if (m_stage == Stage::ReadingBody)
        readBody();
}

void WebBrowserLoader::answerFromCache()
{
    WebBrowserDocument document;
    // Whatever freshness the server gave the copy, offline it is the best there is.
    const std::optional<CachedDocument> copy = m_cache ? m_cache->read(m_url, true) : std::nullopt;
    if (copy) {
        document.contentType = copy->contentType;
        document.body = copy->body;
        document.fetched = copy->fetched;
        document.fromCache = true;
    } else {
        document.notAvailableOffline = true;
    }
    deliver(document);
}

void WebBrowserLoader::request(const QUrl& url)
{
    m_current = url;
    QList<QPair<QByteArray, QByteArray>> headers{
        {"User-Agent", "Mozilla/5.0"},
        // A proxy on the way has to ask the server as well.
        {"Cache-Control", "max-age=0"},
        {"Accept-Encoding", ContentDecoder::acceptedEncodings()},
    };
    if (const auto copy = m_cache ? m_cache->read(m_url, false) : std::nullopt) {
        if (!copy->etag.isEmpty())
            headers.append({"If-None-Match", copy->etag});
        if (!copy->lastModified.isEmpty())
            headers.append({"If-Modified-Since", copy->lastModified});
    }
    m_get = new HttpGet(this);
    connect(m_get, &HttpGet::progressed, this, &WebBrowserLoader::onProgress);
    m_stage = Stage::AwaitingHeaders;
    m_stall->start(m_limits.stallMs);
    m_headersDeadline->start(m_limits.headersMs);
    m_get->start(url, headers);
}

void WebBrowserLoader::onProgress()
{
    m_stall->start(m_limits.stallMs);
    switch (m_get->state()) {
    case HttpGet::State::Failed:
        switch (m_get->failure()) {
        case HttpGet::Failure::SecureConnection:
            fail(Failure::SecureConnection);
            break;
        case HttpGet::Failure::HeadersTooLarge:
        case HttpGet::Failure::InvalidAnswer:
            fail(Failure::InvalidAnswer);
            break;
        case HttpGet::Failure::Interrupted:
            fail(Failure::Interrupted);
            break;
        default:
            fail(Failure::Unreachable);
            break;
        }
        return;
    case HttpGet::State::ReadingBody:
    case HttpGet::State::Complete:
        if (m_stage == Stage::AwaitingHeaders && !takeHeaders())
            return;
        // While reading is spread over passes, the pass timer goes on.
        if (!m_pass->isActive())
            readBody();
        return;
    default:
        return;
    }
}

// False when the load has ended or gone on to a redirect's target.
bool WebBrowserLoader::takeHeaders()
{
    m_headersDeadline->stop();
    const int status = m_get->status();
    if (isRedirect(status) && !m_get->header("Location").isEmpty()) {
        if (++m_redirects > MaximumRedirects) {
            fail(Failure::TooManyRedirects);
            return false;
        }
        const QUrl target = m_current.resolved(QUrl::fromEncoded(m_get->header("Location")));
        // Checked here, not left to the connection: only web addresses are
        // ours to load, and a secure load stays secure.
        if (!target.isValid() || !isWebScheme(target) || target.host().isEmpty()) {
            fail(Failure::UnloadableRedirect);
            return false;
        }
        if (m_current.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https")) {
            fail(Failure::InsecureRedirect);
            return false;
        }
        disconnect(m_get, nullptr, this, nullptr);
        m_get->abort();
        m_get->deleteLater();
        m_get = nullptr;
        request(target);
        return false;
    }
    if (status >= 400) {
        fail(Failure::ServerError, status);
        return false;
    }
    if (status == 206) {
        fail(Failure::PartialContent);
        return false;
    }
    if (status != 304 && (status < 200 || status >= 300)) {
        fail(Failure::InvalidAnswer);
        return false;
    }
    if (m_get->contentLength() > MaximumDocumentSize) {
        fail(Failure::TooLarge);
        return false;
    }
    const QByteArray encoding = m_get->header("Content-Encoding");
    if (!m_decoder.start(encoding)) {
        fail(Failure::UnknownEncoding);
        return false;
    }
    // Room for the whole body at once: growing a large array copies it,
    // which costs a stall and twice the memory. Pages not written to take
    // no memory.
    const qint64 length = m_get->contentLength();
    const bool known = length >= 0 && encoding.isEmpty();
    if (status != 304)
        m_body.reserve(known ? length : MaximumDocumentSize + 2 * HttpGet::ReadBufferSize);
    m_stage = Stage::ReadingBody;
    return true;
}

// Reads what has arrived and decodes it, at most DecodeStep bytes of output
// per pass of the event loop; when more waits, the pass timer goes on.
void WebBrowserLoader::readBody()
{
    const qsizetype start = m_body.size();
    const qint64 receivedBefore = m_received;
    for (;;) {
        if (m_decoder.hasPending()) {
            const qsizetype budget = DecodeStep - (m_body.size() - start);
            const auto result = m_decoder.decode(m_body, MaximumDocumentSize, budget);
            if (result == ContentDecoder::Result::TooLarge) {
                fail(Failure::TooLarge);
                return;
            }
            if (result == ContentDecoder::Result::Corrupt) {
                fail(Failure::InvalidAnswer);
                return;
            }
            if (m_decoder.hasPending()) {
                m_pass->start(0);
                return;
            }
        }
        if (m_get->state() == HttpGet::State::Complete) {
            finishBody();
            return;
        }
        if (m_body.size() - start >= DecodeStep || m_received - receivedBefore >= DecodeStep) {
            m_pass->start(0);
            return;
        }
        // In pieces no larger than the socket's buffer, so neither it nor we
        // hold more than the cap however far a compressed body would expand.
        const QByteArray chunk = m_get->readBody(HttpGet::ReadBufferSize);
        if (m_get->state() == HttpGet::State::Failed) {
            fail(m_get->failure() == HttpGet::Failure::Interrupted ? Failure::Interrupted : Failure::InvalidAnswer);
            return;
        }
        if (chunk.isEmpty() && m_get->state() != HttpGet::State::Complete) {
            // Chunk lines alone can use up a read; what follows them is here already.
            if (m_get->stoppedAtLimit())
                m_pass->start(0);
            return;
        }
        m_received += chunk.size();
        if (m_received > MaximumDocumentSize) {
            fail(Failure::TooLarge);
            return;
        }
        m_decoder.push(chunk);
    }
}

void WebBrowserLoader::finishBody()
{
    // A compressed body whose stream stops short was cut on the way.
    if (!m_decoder.complete()) {
        fail(Failure::Interrupted);
        return;
    }
    WebBrowserDocument document;
    document.url = m_url;
    document.fetched = QDateTime::currentDateTimeUtc();
    if (m_get->status() == 304) {
        std::optional<CachedDocument> copy = m_cache ? m_cache->read(m_url, true) : std::nullopt;
        if (!copy) {
            fail(Failure::InvalidAnswer);
            return;
        }
        document.contentType = copy->contentType;
        document.body = copy->body;
        // A 304 may carry new validators.
        const QByteArray etag = m_get->header("ETag");
        const QByteArray lastModified = m_get->header("Last-Modified");
        document.etag = etag.isEmpty() ? copy->etag : etag;
        document.lastModified = lastModified.isEmpty() ? copy->lastModified : lastModified;
    } else {
        // An answer with nothing in it shows nothing; it is no picture to keep.
        if (m_body.isEmpty()) {
            fail(Failure::NoContent);
            return;
        }
        document.contentType = m_get->header("Content-Type");
        m_body.squeeze();
        document.body = m_body;
        document.etag = m_get->header("ETag");
        document.lastModified = m_get->header("Last-Modified");
    }
    // A server that wants no copy kept loses the old one too, but only once
    // the new answer is on screen.
    if (hasDirective(m_get->header("Cache-Control"), "no-store"))
        document.forgetCachedCopy = true;
    else
        document.storable = true;
    deliver(document);
}

// Every text the loader gives the user, in one place.
void WebBrowserLoader::fail(Failure failure, int status)
{
    const QString server = serverOf(m_current);
    QString text;
    switch (failure) {
    case Failure::Unreachable:
        text = tr("Der Server %1 ist nicht erreichbar.").arg(server);
        break;
    case Failure::NotAnswering:
        text = tr("Der Server %1 antwortet nicht.").arg(server);
        break;
    case Failure::ServerError:
        text = tr("Der Server %1 meldet den Fehler %2.").arg(server).arg(status);
        break;
    case Failure::TooManyRedirects:
        text = tr("Der Server %1 leitet zu oft um.").arg(server);
        break;
    case Failure::InsecureRedirect:
        text = tr("Der Server %1 leitet auf eine unsichere Adresse um.").arg(server);
        break;
    case Failure::UnloadableRedirect:
        text = tr("Der Server %1 leitet auf eine Adresse um, die hier nicht geladen werden kann.").arg(server);
        break;
    case Failure::SecureConnection:
        text = tr("Die sichere Verbindung zum Server %1 kam nicht zustande.").arg(server);
        break;
    case Failure::TooLarge:
        text = tr("Die Seite ist zu groß.");
        break;
    case Failure::InvalidAnswer:
        text = tr("Der Server %1 hat eine ungültige Antwort gesendet.").arg(server);
        break;
    case Failure::UnknownEncoding:
        text = tr("Die Seite ist so gepackt, dass sie hier nicht gelesen werden kann.");
        break;
    case Failure::Interrupted:
        text = tr("Der Server %1 hat die Antwort nicht zu Ende gesendet.").arg(server);
        break;
    case Failure::NoContent:
        text = tr("Der Server %1 hat keinen Inhalt gesendet.").arg(server);
        break;
    case Failure::PartialContent:
        text = tr("Der Server %1 hat nur einen Teil gesendet.").arg(server);
        break;
    }
    WebBrowserDocument document;
    document.failure = text;
    deliver(document);
}

void WebBrowserLoader::deliver(const WebBrowserDocument& document)
{
    stop();
    emit finished(document);
}

void WebBrowserLoader::store(const WebBrowserDocument& document)
{
    finishStoring();
    if (m_cache && document.forgetCachedCopy)
        m_cache->remove(document.url);
    if (!m_cache || !document.storable)
        return;
    CachedDocument copy{document.url, document.contentType, document.etag, document.lastModified,
                        document.fetched, document.body};
    if (m_cache->beginWrite(copy))
        writeStoreStep();
}

void WebBrowserLoader::writeStoreStep()
{
    if (m_cache && m_cache->writeStep(StoreStep))
        m_storePass->start(0);
}

void WebBrowserLoader::finishStoring()
{
    m_storePass->stop();
    while (m_cache && m_cache->writeStep(StoreStep)) {
    }
}
