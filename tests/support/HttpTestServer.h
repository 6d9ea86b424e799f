#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One canned answer. Content-Length, Date and Connection are added by the
// server; everything else is sent as given.
struct HttpTestResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Wait this long before answering.
    int delayMs = 0;
    // Read the request and never answer; the connection stays open.
    bool neverAnswer = false;
    // Without a length the body ends when the server closes the connection.
    bool sendContentLength = true;
    // Answer If-None-Match / If-Modified-Since matching the ETag /
    // Last-Modified given in headers with 304.
    bool answerConditionals = true;
    // Send the body in chunks (Transfer-Encoding: chunked) rather than with a length.
    bool chunked = false;
    // Send the body one byte every this many milliseconds.
    int trickleMs = 0;
    // With trickleMs: the status line and headers trickle too.
    bool trickleHeaders = false;
    // Send only this many bytes of the body, then close the connection;
    // Content-Length still gives the whole body's size.
    qsizetype cutBodyAfter = -1;
    // Sent as it is in place of the whole answer (status line, headers and
    // body), then the server closes the connection.
    QByteArray raw;
    // An answer that never ends: interim "100 Continue" answers, or a status
    // line followed by header lines, as fast as the client takes them.
    enum class Flood { None, Continue, Headers };
    Flood flood = Flood::None;

    static HttpTestResponse ok(const QByteArray& contentType, const QByteArray& body);
    static HttpTestResponse redirect(const QByteArray& location, int status = 302);
    static HttpTestResponse error(int status);
    // gzip-encoded, with the matching Content-Encoding: data repeated the
    // given number of times, compressed piece by piece.
    static HttpTestResponse gzipped(const QByteArray& contentType, const QByteArray& data, qint64 repeats = 1);
    HttpTestResponse& withHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
};

// A request as it arrived, with the status it was answered with.
struct HttpTestRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    HttpHeaders headers;
    int answeredStatus = 0; // 0 while not (yet) answered

    QByteArray path() const;
    bool hasHeader(const QByteArray& name) const;
    QByteArray header(const QByteArray& name) const; // case-insensitive
};

// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: routes a
// path to a canned response, answers validators with 304 and records every
// request. Runs in the thread it lives in; unknown paths get 404.
class HttpTestServer : public QObject {
    Q_OBJECT
public:
    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    // Stops listening and drops every open connection.
    void close();
    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;

    // Routes match the whole target first, then the path without its query.
    void setRoute(const QByteArray& path, const HttpTestResponse& response);
    void removeRoute(const QByteArray& path);

    // Requests read but not answered yet on connections still open (delayed
    // or never answered): a client that gives up on them closes them.
    int pendingAnswers() const;
    // Connections still open, and how many the client has closed: a client
    // that ends a load closes its connection.
    int openConnections() const { return int(m_connections.size()); }
    int connectionsClosedByClient() const { return m_closedByClient; }

    const QList<HttpTestRequest>& requests() const { return m_requests; }
    QList<HttpTestRequest> requestsFor(const QByteArray& path) const;
    void clearRequests();

    // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") for Last-Modified and the like.
    static QByteArray httpDate(const QDateTime& time);

signals:
    void requestReceived(const HttpTestRequest& request);

private:
    struct Connection {
        QByteArray buffer;
        bool busy = false; // an answer is pending; later requests wait
        bool closedByServer = false;
    };

    void acceptConnections();
    void readRequests(QTcpSocket* socket);
    void answer(QTcpSocket* socket, qsizetype requestIndex, const HttpTestResponse& response);
    void dropConnection(QTcpSocket* socket);
    void flood(QTcpSocket* socket, HttpTestResponse::Flood kind);
    HttpTestResponse responseFor(const HttpTestRequest& request) const;

    QTcpServer* m_server;
    QHash<QTcpSocket*, Connection> m_connections;
    QHash<QByteArray, HttpTestResponse> m_routes;
    QList<HttpTestRequest> m_requests;
    // Counts clearRequests(), so a late answer is not booked on a newer request.
    quint64 m_generation = 0;
    int m_closedByClient = 0;
};
