#pragma once

#include "HttpFetcher.h"
#include "WebDocument.h"

#include <QString>

#include <atomic>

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

struct PageRequest {
    QUrl url;
    bool offline = false;
    WebBrowserTimeLimits limits;
    QByteArray trustedCertificates; // empty: the system's
};

// What one load brought back: a document, or why there is none.
struct PageResult {
    enum class Failure {
        None, NotAvailableOffline, NoHttp, Unreachable, NotAnswering, ServerError, TooManyRedirects,
        InsecureRedirect, UnloadableRedirect, SecureConnection, TooLarge, InvalidAnswer, UnknownEncoding,
        Interrupted, NoContent, PartialContent, NameNotFound, NameNotAnswering, ProxyNameUnknown,
        ProxyUnreachable, ProxyNotAnswering, ProxyLoginWanted, ProxyLoginRefused, ProxyRefused,
        ProxySettingsNotAnswering,
    };

    enum class Kind { Picture, Text, Other };

    Failure failure = Failure::None;
    // What the document is, and for a text its readable form.
    Kind kind = Kind::Other;
    QString text;
    QString server; // the server the load ended at, as the user would write it
    QString proxy;  // the proxy a failed transfer went through, likewise
    int status = 0;
    HttpAnswer::TlsProblem tlsProblem = HttpAnswer::TlsProblem::None;
    WebDocument document;
    bool fromCache = false;
    // Fresh from the server (200 or 304) and allowed to be kept once shown.
    bool storable = false;
    // The server asked that no copy be kept: the old one goes once this is shown.
    bool forgetCachedCopy = false;

    bool failed() const { return failure != Failure::None; }
};

// One load, start to end, on the calling thread: online it asks the server,
// following at most MaximumRedirects redirects between web addresses (never
// from https to http) and sending a cached copy's validators only to the
// address they came from; offline it answers from the cache alone.
// Returns nothing when cancelled.
namespace PageLoad {

constexpr qint64 MaximumDocumentSize = 16 * 1024 * 1024;
constexpr int MaximumRedirects = 10;

std::optional<PageResult> run(const PageRequest& request, HttpFetcher* fetcher, WebBrowserCache* cache,
                              const std::atomic_bool& cancelled);

} // namespace PageLoad
