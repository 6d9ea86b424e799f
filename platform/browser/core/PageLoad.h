#pragma once

#include "HttpFetcher.h"
#include "PictureDecoder.h"
#include "WebDocument.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

class WebBrowserCache;

// The time limits of one load; the defaults are the view's.
struct WebBrowserTimeLimits {
    // How long a transfer may go without a byte arriving.
    int stallMs = 15000;
    // How long the connection and the answer's headers may take together.
    int headersMs = 10000;
    // How long a whole load may take, however steadily data trickles in.
    int loadMs = 30000;
    // How much CPU time decoding a picture may use before it stops and
    // fails: a real picture takes a fraction of this. It is the decoding
    // thread's own time, so a busy machine makes a decode take longer,
    // never fail.
    std::chrono::nanoseconds decodeBudget = std::chrono::seconds(2);
};

struct PageRequest {
    QUrl url;
    bool offline = false;
    WebBrowserTimeLimits limits;
    QByteArray trustedCertificates; // empty: the system's
};

// What one load brought back: a document ready to show, or why there is none.
struct PageResult {
    enum class Failure {
        None, NotAvailableOffline, NoHttp, Unreachable, NotAnswering, ServerError, TooManyRedirects,
        InsecureRedirect, UnloadableRedirect, SecureConnection, TooLarge, InvalidAnswer, UnknownEncoding,
        Interrupted, NoContent, PartialContent, NameNotFound, NameNotAnswering, ProxyNameUnknown,
        ProxyUnreachable, ProxyNotAnswering, ProxyLoginWanted, ProxyLoginRefused, ProxyRefused,
        ProxySettingsNotAnswering,
        Picture, // the picture did not decode; picture.failure says why
        Unshowable, // neither a picture nor a text
    };

    enum class Kind { Picture, Text, Other };

    Failure failure = Failure::None;
    // What the document is, its decoded frames or its readable text.
    Kind kind = Kind::Other;
    PictureDecoder::Picture picture;
    QString text;
    QString server; // the server the load ended at, as the user would write it
    QString proxy;  // the proxy a failed transfer went through, likewise
    int status = 0;
    HttpAnswer::TlsProblem tlsProblem = HttpAnswer::TlsProblem::None;
    QString detail; // what the program knows beyond the failure itself, untranslated
    // The document without its body, which is let go of once decoded or read.
    WebDocument document;
    bool fromCache = false;
    // For a failed load: when the picture still in the cache for this
    // address was fetched; invalid when there is none.
    QDateTime olderPicture;

    bool failed() const { return failure != Failure::None; }
};

// One load, start to end, on the calling thread. Online it asks the server,
// following at most MaximumRedirects redirects between web addresses (never
// from https to http) and sending the cached copy's validators only to the
// address they came from; offline it answers from the cache alone. A picture
// is decoded here, and only a picture that decoded whole replaces the cached
// copy; a text replaces only a text, and an answer that says no-store is
// shown but never stored, leaving the older copy as it was. The cache file
// is read once. Returns nothing when cancelled: the fetch, the decode and the
// write each obey the flag.
namespace PageLoad {

constexpr qint64 MaximumDocumentSize = 16 * 1024 * 1024;
constexpr int MaximumRedirects = 10;

std::optional<PageResult> run(const PageRequest& request, HttpFetcher* fetcher, WebBrowserCache* cache,
                              const std::atomic_bool& cancelled);

} // namespace PageLoad
