#include "HttpFetcher.h"

#include "DesktopProxy.h"
#include "NameLookup.h"
#include "ProxyChoice.h"

#include <QUrl>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

// HTTP for the view through libcurl: connections, the proxy the environment
// or else the desktop sets for each address, names looked up before libcurl
// connects, Happy Eyeballs, TLS with the system's certificates, framing and
// Content-Encoding. Redirects are not followed here; the loader checks each
// one itself. Every transfer runs on a multi handle so that a cancel from
// another thread ends it at once.

namespace {

using Clock = HttpRequest::Clock;
using std::chrono::milliseconds;

// Shared by the callbacks of one transfer. It refers to the request and the answer instead of
// copying them, so it must not outlive the call to get().
struct Transfer {
    const HttpRequest& request;
    HttpAnswer& answer;
    // Starts at the time of creation, so the stall limit also runs while nothing has arrived yet.
    Clock::time_point lastByte = Clock::now();
    bool headersDone = false;
    qint64 headerBytes = 0;
    bool tooLarge = false;
    bool headersTooLarge = false;
};

// The data from libcurl has no closing zero, so the length is checked before five characters are
// compared.
bool isStatusLine(const char* data, size_t size)
{
    return size >= 5 && std::equal(data, data + 5, "HTTP/");
}

// Called once per header line. Returning anything but size makes libcurl end the transfer with an
// error, which is how the limit takes effect.
size_t onHeader(char* data, size_t, size_t size, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    transfer->lastByte = Clock::now();
    // Never reset, so the header bytes of interim answers count towards the same limit as those of
    // the final one.
    transfer->headerBytes += qint64(size);
    if (transfer->headerBytes > transfer->request.maximumHeaderBytes) {
        transfer->headersTooLarge = true;
        return 0;
    }
    HttpAnswer& answer = transfer->answer;
    QByteArray line(data, qsizetype(size));
    if (isStatusLine(data, size)) {
        // Each answer, interim ones included, starts with its status line.
        answer.headers.clear();
        // "HTTP/1.1 200 OK" gives the parts "HTTP/1.1", "200" and "OK", so the status is 200. A
        // second part that is no number gives 0.
        const QList<QByteArray> parts = line.simplified().split(' ');
        answer.status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        return size;
    }
    line = line.trimmed();
    if (line.isEmpty()) {
        // The end of an interim answer leaves the final one still to come.
        if (answer.status >= 200)
            transfer->headersDone = true;
        return size;
    }
    // Only the first colon separates: "Name: a:b" becomes "Name" and "a:b". A line with no colon,
    // or with nothing before it, is skipped.
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return size;
}

size_t onBody(char* data, size_t, size_t size, void* userData)
{
    auto* transfer = static_cast<Transfer*>(userData);
    transfer->lastByte = Clock::now();
    QByteArray& body = transfer->answer.body;
    // Counts decoded bytes and checks before appending, so the body never grows past the limit,
    // not even by one block.
    if (body.size() + qint64(size) > transfer->request.maximumBodySize) {
        transfer->tooLarge = true;
        return 0;
    }
    body.append(data, qsizetype(size));
    return size;
}

int onProgress(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(userData);
    // Bytes as sent: a compressed body that decodes to little still may not
    // run on for ever.
    if (received > transfer->request.maximumBodySize) {
        transfer->tooLarge = true;
        return 1;
    }
    return 0;
}

// Asked only after libcurl has reported a failed verification. A result of X509_V_OK therefore
// means that the chain passed and the name did not, which is why it counts as WrongName.
HttpAnswer::TlsProblem tlsProblemOf(CURL* easy)
{
    long verify = X509_V_OK;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    switch (verify) {
    case X509_V_OK:
    // libcurl checks the name itself once the chain has verified, and then
    // leaves the result at the value it starts with, "unspecified".
    case X509_V_ERR_UNSPECIFIED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return HttpAnswer::TlsProblem::WrongName;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return HttpAnswer::TlsProblem::Expired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return HttpAnswer::TlsProblem::Untrusted;
    default:
        return HttpAnswer::TlsProblem::Other;
    }
}

HttpAnswer::Outcome outcomeOf(CURLcode code, const Transfer& transfer)
{
    using Outcome = HttpAnswer::Outcome;
    if (transfer.tooLarge)
        return Outcome::TooLarge;
    if (transfer.headersTooLarge)
        return Outcome::HeadersTooLarge;
    switch (code) {
    case CURLE_OK:
        return Outcome::Complete;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Outcome::NameNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Outcome::ProxyNameUnknown;
    case CURLE_COULDNT_CONNECT:
        return Outcome::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return Outcome::NotAnswering;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CACERT_BADFILE:
        return Outcome::SecureConnection;
    case CURLE_FILESIZE_EXCEEDED:
        return Outcome::TooLarge;
    case CURLE_BAD_CONTENT_ENCODING:
        return Outcome::InvalidAnswer;
    case CURLE_PARTIAL_FILE:
        return Outcome::Interrupted;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        // Closed before the answer's end: with nothing of it here the
        // server is as good as unreachable.
        return transfer.answer.status == 0 ? Outcome::Unreachable : Outcome::Interrupted;
    default:
        return Outcome::InvalidAnswer;
    }
}

// The encodings libcurl was built to undo, as offered to the server.
bool knowsEncodings(const QByteArray& contentEncoding)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    for (const QByteArray& part : contentEncoding.split(',')) {
        const QByteArray name = part.trimmed().toLower();
        if (name.isEmpty() || name == "identity" || name == "gzip" || name == "x-gzip" || name == "deflate")
            continue;
        // Asks the library in use at run time. For "gzip, br" the answer is true only if it has
        // Brotli. An empty header also gives true, so a decoding failure then remains an invalid
        // answer.
        if (name == "br" && (info->features & CURL_VERSION_BROTLI))
            continue;
        if (name == "zstd" && (info->features & CURL_VERSION_ZSTD))
            continue;
        return false;
    }
    return true;
}

// What the SOCKS proxy said, where it is about the server behind it rather
// than the proxy itself.
HttpAnswer::Outcome socksOutcomeOf(CURL* easy)
{
    using Outcome = HttpAnswer::Outcome;
    long error = CURLPX_OK;
    curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &error);
    switch (error) {
    case CURLPX_RESOLVE_HOST:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
        return Outcome::NameNotFound;
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
        return Outcome::Unreachable;
    case CURLPX_REPLY_TTL_EXPIRED:
        return Outcome::NotAnswering;
    case CURLPX_NO_AUTH:
        return Outcome::ProxyLoginWanted;
    case CURLPX_USER_REJECTED:
    case CURLPX_SEND_AUTH:
    case CURLPX_RECV_AUTH:
        return Outcome::ProxyLoginRefused;
    default:
        return Outcome::ProxyRefused;
    }
}

bool isHttpProxy(const QByteArray& proxy)
{
    return !proxy.contains("://") || proxy.startsWith("http://") || proxy.startsWith("https://");
}

// The cause, now that a proxy was on the way: what libcurl tells of the
// tunnel and the connection to the proxy, not the server's doing.
HttpAnswer::Outcome throughProxy(HttpAnswer::Outcome outcome, CURLcode code, CURL* easy, const QByteArray& proxy,
                                 const QUrl& target, HttpAnswer& answer)
{
    using Outcome = HttpAnswer::Outcome;
    const bool login = !QUrl::fromEncoded(proxy.contains("://") ? proxy : "http://" + proxy).userName().isEmpty();
    const Outcome loginFailed = login ? Outcome::ProxyLoginRefused : Outcome::ProxyLoginWanted;
    long tunnel = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel == 407)
        return loginFailed;
    if (tunnel >= 300) {
        answer.status = int(tunnel);
        return Outcome::ProxyRefused;
    }
    // A plain address goes as a GET to the proxy, which answers 407 itself.
    if (outcome == Outcome::Complete && answer.status == 407 && isHttpProxy(proxy)
        && target.scheme() == QLatin1String("http"))
        return loginFailed;
    if (code == CURLE_PROXY)
        return socksOutcomeOf(easy);
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    if (connected == 0 && (outcome == Outcome::Unreachable || outcome == Outcome::NotAnswering))
        return outcome == Outcome::Unreachable ? Outcome::ProxyUnreachable : Outcome::ProxyNotAnswering;
    return outcome;
}

int defaultPort(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return 443;
    if (url.scheme() == QLatin1String("http"))
        return 80;
    return -1;
}

// A name for libcurl to connect to, looked up here so that no transfer
// waits on the resolver; an address needs no lookup.
struct Destination {
    QByteArray host;
    int port = 0;
};

class CurlFetcher final : public HttpFetcher {
public:
    CurlFetcher() { m_multi = curl_multi_init(); }
    ~CurlFetcher() override { curl_multi_cleanup(m_multi); }

    HttpAnswer get(const HttpRequest& request, const std::atomic_bool& cancelled) override;
    void wake() override
    {
        curl_multi_wakeup(m_multi);
        m_wakeup->notify();
    }

private:
    // The proxy for the address, or the outcome that ends the load.
    std::optional<QByteArray> proxyFor(const HttpRequest& request, const QUrl& target, Clock::time_point deadline,
                                       const std::atomic_bool& cancelled, HttpAnswer& answer);
    // Looks the name up into libcurl's list; false with the outcome set when it ends the load.
    bool lookUp(const Destination& destination, bool isProxy, Clock::time_point deadline,
                const std::atomic_bool& cancelled, HttpAnswer& answer, curl_slist*& resolved);

    CURLM* m_multi = nullptr;
    const SharedWakeup m_wakeup = std::make_shared<Wakeup>();
};

std::optional<QByteArray> CurlFetcher::proxyFor(const HttpRequest& request, const QUrl& target,
                                                Clock::time_point deadline, const std::atomic_bool& cancelled,
                                                HttpAnswer& answer)
{
    const auto environment = [](const char* name) { return QByteArray(std::getenv(name)); };
    if (std::optional<QByteArray> proxy = ProxyChoice::fromEnvironment(target, environment))
        return proxy;
    const DesktopProxy::Answer desktop = DesktopProxy::forUrl(request.url, deadline, cancelled, m_wakeup);
    switch (desktop.result) {
    case DesktopProxy::Result::Answered:
        return desktop.proxy;
    case DesktopProxy::Result::Cancelled:
        answer.outcome = HttpAnswer::Outcome::Cancelled;
        return std::nullopt;
    case DesktopProxy::Result::NotAnswering:
        break;
    }
    answer.outcome = HttpAnswer::Outcome::ProxySettingsNotAnswering;
    return std::nullopt;
}

bool CurlFetcher::lookUp(const Destination& destination, bool isProxy, Clock::time_point deadline,
                         const std::atomic_bool& cancelled, HttpAnswer& answer, curl_slist*& resolved)
{
    using Outcome = HttpAnswer::Outcome;
    if (destination.host.isEmpty() || ProxyChoice::isAddress(destination.host))
        return true;
    const NameLookup::Answer found = NameLookup::run(destination.host, deadline, cancelled, m_wakeup);
    switch (found.result) {
    case NameLookup::Result::Found: {
        QByteArrayList addresses;
        for (const QByteArray& address : found.addresses)
            addresses.append(address.contains(':') ? '[' + address + ']' : address);
        const QByteArray entry = destination.host + ':' + QByteArray::number(destination.port) + ':' + addresses.join(',');
        resolved = curl_slist_append(resolved, entry.constData());
        return true;
    }
    case NameLookup::Result::Cancelled:
        answer.outcome = Outcome::Cancelled;
        return false;
    case NameLookup::Result::NotFound:
        answer.outcome = isProxy ? Outcome::ProxyNameUnknown : Outcome::NameNotFound;
        return false;
    case NameLookup::Result::NotAnswering:
        break;
    }
    answer.outcome = isProxy ? Outcome::ProxyNotAnswering : Outcome::NameNotAnswering;
    return false;
}

HttpAnswer CurlFetcher::get(const HttpRequest& request, const std::atomic_bool& cancelled)
{
    HttpAnswer answer;
    const QUrl target = QUrl::fromEncoded(request.url);
    // The proxy's question and the name lookups have a limit of their own, so
    // that a slow resolver leaves the connection its whole time.
    const Clock::time_point lookupsBy = std::min(request.loadDeadline, Clock::now() + request.headersWithin);
    const std::optional<QByteArray> proxy = proxyFor(request, target, lookupsBy, cancelled, answer);
    if (!proxy)
        return answer;
    if (!proxy->isEmpty())
        answer.proxy = ProxyChoice::displayName(*proxy);
    curl_slist* resolved = nullptr;
    bool looked = true;
    if (!proxy->isEmpty()) {
        const QUrl proxyUrl = QUrl::fromEncoded(proxy->contains("://") ? *proxy : "http://" + *proxy);
        // libcurl's own default port of a proxy.
        const int proxyPort = proxyUrl.port(proxyUrl.scheme() == QLatin1String("https") ? 443 : 1080);
        looked = lookUp({proxyUrl.host(QUrl::FullyEncoded).toUtf8(), proxyPort}, true, lookupsBy, cancelled, answer, resolved);
    }
    // SOCKS4 and SOCKS5 leave the server's name to the client; HTTP, SOCKS4a
    // and SOCKS5h proxies look it up themselves.
    const bool clientLooksUpServer = proxy->isEmpty() || proxy->startsWith("socks4://") || proxy->startsWith("socks5://");
    if (looked && clientLooksUpServer)
        looked = lookUp({target.host(QUrl::FullyEncoded).toUtf8(), target.port(defaultPort(target))}, false, lookupsBy,
                        cancelled, answer, resolved);
    if (!looked) {
        curl_slist_free_all(resolved);
        return answer;
    }

    Transfer transfer{request, answer};
    CURL* easy = curl_easy_init();
    if (!easy || !m_multi) {
        curl_slist_free_all(resolved);
        return answer;
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).constData());

    curl_easy_setopt(easy, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // Every encoding this build can undo.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.headersWithin.count()));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maximumBodySize));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    // One connection per load, closed when it ends, as the loader promises.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    // The proxy is decided above, no_proxy included; "" goes directly.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    curl_easy_setopt(easy, CURLOPT_RESOLVE, resolved);
    if (!request.trustedCertificates.isEmpty()) {
        curl_blob blob{const_cast<char*>(request.trustedCertificates.constData()),
                       size_t(request.trustedCertificates.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_multi_add_handle(m_multi, easy);

    const Clock::time_point started = Clock::now();
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        if (cancelled.load()) {
            answer.outcome = HttpAnswer::Outcome::Cancelled;
            break;
        }
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        const Clock::time_point now = Clock::now();
        Clock::time_point limit = std::min(request.loadDeadline, transfer.lastByte + request.stallWithin);
        if (!transfer.headersDone)
            limit = std::min(limit, started + request.headersWithin);
        if (now >= limit) {
            answer.outcome = HttpAnswer::Outcome::NotAnswering;
            break;
        }
        const auto wait = std::chrono::duration_cast<milliseconds>(limit - now) + milliseconds(1);
        curl_multi_poll(m_multi, nullptr, 0, int(std::min<long long>(wait.count(), INT_MAX)), nullptr);
    }
    if (done) {
        answer.outcome = outcomeOf(result, transfer);
        if (answer.outcome == HttpAnswer::Outcome::SecureConnection && result == CURLE_PEER_FAILED_VERIFICATION)
            answer.tlsProblem = tlsProblemOf(easy);
        else if (answer.outcome == HttpAnswer::Outcome::SecureConnection)
            answer.tlsProblem = HttpAnswer::TlsProblem::Other;
        if (result == CURLE_BAD_CONTENT_ENCODING && !knowsEncodings(answer.header("Content-Encoding")))
            answer.outcome = HttpAnswer::Outcome::UnknownEncoding;
    }
    if (!proxy->isEmpty() && answer.outcome != HttpAnswer::Outcome::Cancelled)
        answer.outcome = throughProxy(answer.outcome, done ? result : CURLE_OPERATION_TIMEDOUT, easy, *proxy, target, answer);
    if (answer.outcome == HttpAnswer::Outcome::Complete)
        answer.proxy.clear();
    curl_multi_remove_handle(m_multi, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolved);
    if (answer.outcome != HttpAnswer::Outcome::Complete)
        answer.body = QByteArray();
    return answer;
}

} // namespace

// The C linkage and default visibility let a loader find the function by its plain name in the
// built module. The fetcher comes from new and belongs to the caller.
extern "C" __attribute__((visibility("default"))) HttpFetcher* browser_create_http_fetcher()
{
    // libcurl's global set-up is not thread-safe everywhere; the view's
    // thread is the only caller, but be sure.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return new CurlFetcher;
}
