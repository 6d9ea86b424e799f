#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <chrono>

// The seam between the view's loader and the module that speaks HTTP. The
// module is loaded on first use, so a program that never loads a page pays
// nothing for the network libraries at start.

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    using Clock = std::chrono::steady_clock;

    QByteArray url; // http or https, fully encoded
    HttpHeaderList headers;
    // The connection and the answer's headers must arrive within this.
    std::chrono::milliseconds headersWithin{10000};
    // No byte for this long ends the transfer.
    std::chrono::milliseconds stallWithin{15000};
    // The whole load, redirects included, ends at this point.
    Clock::time_point loadDeadline = Clock::time_point::max();
    // Body bytes as decoded, and bytes as sent on the wire; past either the
    // transfer stops at once.
    qint64 maximumBodySize = 16 * 1024 * 1024;
    // Status line and header lines, interim answers included.
    qint64 maximumHeaderBytes = 64 * 1024;
    // Certificates to trust instead of the system's (tests); empty: the system's.
    QByteArray trustedCertificates;
};

struct HttpAnswer {
    enum class Outcome {
        Complete,
        Cancelled,
        Unreachable,      // no connection: name, route or refusal
        NotAnswering,     // a time limit ran out
        SecureConnection, // TLS failed; see tlsProblem
        TooLarge,
        HeadersTooLarge,
        InvalidAnswer,   // not HTTP, or framing the client refuses
        UnknownEncoding, // a Content-Encoding the client cannot undo
        Interrupted,     // the connection ended inside the answer
        NameNotFound,    // the server's name does not exist
        NameNotAnswering, // the server's name could not be looked up in time
        ProxyNameUnknown, // the proxy's name does not exist
        ProxyUnreachable, // no connection to the proxy
        ProxyNotAnswering,
        ProxyLoginWanted,  // the proxy asks for a login and none was given
        ProxyLoginRefused, // the proxy refused the login given
        ProxyRefused,      // the proxy answered the tunnel with an error; see status
        ProxySettingsNotAnswering, // the desktop's proxy settings gave no answer in time
    };
    enum class TlsProblem { None, Expired, Untrusted, WrongName, Other };

    Outcome outcome = Outcome::Unreachable;
    TlsProblem tlsProblem = TlsProblem::None;
    int status = 0;
    // The proxy the transfer went through, as the user would write it
    // (host and port, no login); empty when it went directly.
    QByteArray proxy;
    HttpHeaderList headers; // of the final answer, names as sent
    QByteArray body;        // decoded

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// One transfer at a time, run by the thread that calls get(). wake() may be
// called from any thread: a get() under way then looks at its cancel flag at
// once instead of at its next network event.
class HttpFetcher {
public:
    virtual ~HttpFetcher() = default;
    virtual HttpAnswer get(const HttpRequest& request, const std::atomic_bool& cancelled) = 0;
    virtual void wake() = 0;
};

// What the module exports under this name: a new fetcher, owned by the caller.
extern "C" {
using HttpFetcherFactory = HttpFetcher* (*)();
}
#define HTTP_FETCHER_FACTORY_SYMBOL "browser_create_http_fetcher"
