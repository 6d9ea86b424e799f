#include "PageLoad.h"

#include "DocumentText.h"
#include "Validators.h"
#include "WebBrowserCache.h"

namespace PageLoad {
namespace {

using Failure = PageResult::Failure;

bool hasDirective(const QByteArray& cacheControl, const QByteArray& directive)
{
    for (const QByteArray& part : cacheControl.split(',')) {
        const QByteArray token = part.trimmed().toLower();
        // The '=' form matches a directive with a value without matching a longer name:
        // "no-store=x" counts as no-store, "no-storage" does not. The directive has to be given in
        // lower case.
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
    // 304 is left out because it answers validators. 300 is too, and ends as InvalidAnswer in
    // load().
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The server as the user would write it: host (an IPv6 address in its
// brackets), and the port when it is not the usual one.
QString serverOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo).authority();
}

Failure failureOf(HttpAnswer::Outcome outcome)
{
    switch (outcome) {
    case HttpAnswer::Outcome::Complete:
    case HttpAnswer::Outcome::Cancelled:
        return Failure::None;
    case HttpAnswer::Outcome::Unreachable:
        return Failure::Unreachable;
    case HttpAnswer::Outcome::NotAnswering:
        return Failure::NotAnswering;
    case HttpAnswer::Outcome::SecureConnection:
        return Failure::SecureConnection;
    case HttpAnswer::Outcome::TooLarge:
        return Failure::TooLarge;
    case HttpAnswer::Outcome::HeadersTooLarge:
    case HttpAnswer::Outcome::InvalidAnswer:
        return Failure::InvalidAnswer;
    case HttpAnswer::Outcome::UnknownEncoding:
        return Failure::UnknownEncoding;
    case HttpAnswer::Outcome::Interrupted:
        return Failure::Interrupted;
    case HttpAnswer::Outcome::NameNotFound:
        return Failure::NameNotFound;
    case HttpAnswer::Outcome::NameNotAnswering:
        return Failure::NameNotAnswering;
    case HttpAnswer::Outcome::ProxyNameUnknown:
        return Failure::ProxyNameUnknown;
    case HttpAnswer::Outcome::ProxyUnreachable:
        return Failure::ProxyUnreachable;
    case HttpAnswer::Outcome::ProxyNotAnswering:
        return Failure::ProxyNotAnswering;
    case HttpAnswer::Outcome::ProxyLoginWanted:
        return Failure::ProxyLoginWanted;
    case HttpAnswer::Outcome::ProxyLoginRefused:
        return Failure::ProxyLoginRefused;
    case HttpAnswer::Outcome::ProxyRefused:
        return Failure::ProxyRefused;
    case HttpAnswer::Outcome::ProxySettingsNotAnswering:
        return Failure::ProxySettingsNotAnswering;
    }
    return Failure::InvalidAnswer;
}

// The address is that of the hop that failed, so after a redirect the result names the server that
// gave the trouble, not the one first asked.
PageResult failed(Failure failure, const QUrl& at, int status = 0)
{
    PageResult result;
    result.failure = failure;
    result.server = serverOf(at);
    result.status = status;
    return result;
}

// Tells what the document is, then decodes a picture or reads a text.
// Returns nothing when cancelled.
std::optional<PageResult> described(PageResult result, const PageRequest& request, const std::atomic_bool& cancelled)
{
    WebDocument& document = result.document;
    switch (DocumentText::kindOf(document.contentType, document.body)) {
    case DocumentText::Kind::Picture:
        result.kind = PageResult::Kind::Picture;
        // The bytes stay for the cache, which gets them only once the picture decoded.
        result.picture = PictureDecoder::decode(document.body, &cancelled, request.limits.decodeBudget);
        if (cancelled.load())
            return std::nullopt;
        if (result.picture.failure != PictureDecoder::Failure::None)
            result.failure = Failure::Picture;
        break;
    case DocumentText::Kind::Text:
        result.kind = PageResult::Kind::Text;
        result.text = DocumentText::readable(document.contentType, document.body);
        break;
    case DocumentText::Kind::Other:
        result.kind = PageResult::Kind::Other;
        result.failure = Failure::Unshowable;
        break;
    }
    return result;
}

struct Fetched {
    PageResult result;
    bool noStore = false;
};

std::optional<Fetched> fetch(const PageRequest& request, HttpFetcher* fetcher, const std::optional<WebDocument>& copy,
                             const std::atomic_bool& cancelled);

} // namespace

std::optional<PageResult> run(const PageRequest& request, HttpFetcher* fetcher, WebBrowserCache* cache,
                              const std::atomic_bool& cancelled)
{
    // The one read of the cache file in this load: its validators, and its
    // body for a 304 or offline.
    std::optional<WebDocument> copy = cache ? cache->read(request.url, true) : std::nullopt;
    Fetched fetched;
    if (request.offline) {
        // Whatever freshness the server gave the copy, offline it is the best there is.
        if (!copy)
            return failed(Failure::NotAvailableOffline, request.url);
        fetched.result.document = *std::move(copy);
        fetched.result.fromCache = true;
        copy.reset();
    } else {
        std::optional<Fetched> answer = fetch(request, fetcher, copy, cancelled);
        if (!answer || cancelled.load())
            return std::nullopt;
        fetched = *std::move(answer);
    }
    std::optional<PageResult> result = fetched.result.failed()
        ? std::move(fetched.result)
        : described(std::move(fetched.result), request, cancelled);
    if (!result || cancelled.load())
        return std::nullopt;

    WebDocument& document = result->document;
    const bool cachedPicture = copy && copy->picture;
    if (result->failed()) {
        // The copy that failed to decode is no older copy to point to.
        if (cachedPicture && !(result->failure == Failure::Picture && result->status == 304))
            result->olderPicture = copy->fetched;
    } else if (cache && !result->fromCache && !fetched.noStore) {
        // No answer costs the good copy: only a picture that decoded whole
        // takes the place of a picture. A no-store answer forbids keeping
        // itself, not the older copy the server did let us keep, which
        // offline still shows with its date.
        document.picture = result->kind == PageResult::Kind::Picture;
        if (document.picture || !cachedPicture)
            cache->write(document);
    }
    document.body = QByteArray();
    return result;
}

namespace {

std::optional<Fetched> fetch(const PageRequest& request, HttpFetcher* fetcher, const std::optional<WebDocument>& copy,
                             const std::atomic_bool& cancelled)
{
    if (!fetcher)
        return Fetched{failed(Failure::NoHttp, request.url)};
    HttpRequest http;
    http.loadDeadline = HttpRequest::Clock::now() + std::chrono::milliseconds(request.limits.loadMs);
    http.headersWithin = std::chrono::milliseconds(request.limits.headersMs);
    http.stallWithin = std::chrono::milliseconds(request.limits.stallMs);
    http.maximumBodySize = MaximumDocumentSize;
    http.trustedCertificates = request.trustedCertificates;

    QUrl current = request.url;
    for (int redirects = 0;; ++redirects) {
        http.url = current.toEncoded();
        http.headers = {
            {"User-Agent", "Mozilla/5.0"},
            // A proxy on the way has to ask the server as well.
            {"Cache-Control", "max-age=0"},
        };
        // Validators go back only where they came from.
        const bool conditional = copy && copy->validatorsFrom == current
            && (!copy->etag.isEmpty() || !copy->lastModified.isEmpty());
        if (conditional) {
            if (!copy->etag.isEmpty())
                http.headers.append({"If-None-Match", copy->etag});
            if (!copy->lastModified.isEmpty())
                http.headers.append({"If-Modified-Since", copy->lastModified});
        }
        HttpAnswer answer = fetcher->get(http, cancelled);
        if (cancelled.load() || answer.outcome == HttpAnswer::Outcome::Cancelled)
            return std::nullopt;
        if (answer.outcome != HttpAnswer::Outcome::Complete) {
            PageResult result = failed(failureOf(answer.outcome), current, answer.status);
            result.tlsProblem = answer.tlsProblem;
            result.proxy = QString::fromUtf8(answer.proxy);
            return Fetched{result};
        }
        const int status = answer.status;
        const QByteArray location = answer.header("Location");
        if (isRedirect(status) && !location.isEmpty()) {
            if (redirects + 1 > MaximumRedirects)
                return Fetched{failed(Failure::TooManyRedirects, current)};
            const QUrl target = current.resolved(QUrl::fromEncoded(location));
            // Only web addresses are ours to load, and a secure load stays secure.
            if (!target.isValid() || !isWebScheme(target) || target.host().isEmpty())
                return Fetched{failed(Failure::UnloadableRedirect, current)};
            if (current.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
                return Fetched{failed(Failure::InsecureRedirect, current)};
            current = target.adjusted(QUrl::RemoveFragment);
            continue;
        }
        if (status >= 400)
            return Fetched{failed(Failure::ServerError, current, status)};
        if (status == 206)
            return Fetched{failed(Failure::PartialContent, current)};
        if (status != 304 && (status < 200 || status >= 300))
            return Fetched{failed(Failure::InvalidAnswer, current, status)};

        Fetched fetched;
        PageResult& result = fetched.result;
        result.server = serverOf(current);
        result.status = status;
        WebDocument& document = result.document;
        if (status == 304) {
            // Only an answer to our own validators can say the copy is current.
            if (!conditional)
                return Fetched{failed(Failure::InvalidAnswer, current, status)};
            document = *copy;
            // A 304 may carry new validators.
            if (const QByteArray etag = Validators::entityTag(answer.header("ETag")); !etag.isEmpty())
                document.etag = etag;
            if (const QByteArray modified = Validators::httpDate(answer.header("Last-Modified")); !modified.isEmpty())
                document.lastModified = modified;
        } else {
            // An answer with nothing in it shows nothing; it is no picture to keep.
            if (answer.body.isEmpty())
                return Fetched{failed(Failure::NoContent, current, status)};
            document.contentType = answer.header("Content-Type");
            document.body = std::move(answer.body);
            document.etag = Validators::entityTag(answer.header("ETag"));
            document.lastModified = Validators::httpDate(answer.header("Last-Modified"));
            document.validatorsFrom = current;
        }
        document.url = request.url;
        document.fetched = QDateTime::currentDateTimeUtc();
        fetched.noStore = hasDirective(answer.header("Cache-Control"), "no-store");
        return fetched;
    }
}

} // namespace
} // namespace PageLoad
