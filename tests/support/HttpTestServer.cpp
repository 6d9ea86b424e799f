/*
 * Serves canned answers over loopback sockets, driven by socket signals and timers in one event
 * loop. Bytes gather in a buffer per connection until a whole request is there; the request is
 * then recorded, announced, matched to a route and answered before the next one in the buffer is
 * looked at. The connection table decides whether a socket is still in use: a signal handler or an
 * answer can remove its entry, so the code looks the socket up again after each such step.
 */
#include "HttpTestServer.h"

#include <QHostAddress>
#include <QLocale>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <QTimer>

#include <zlib.h>

namespace {

// The first match wins when a header is repeated. A missing header and an empty one both give an
// empty array.
QByteArray findHeader(const HttpHeaders& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

QDateTime parseHttpDate(const QByteArray& text)
{
    QDateTime time = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    // The pattern takes GMT as plain text, so the parsed time counts as local until here. Setting
    // the zone relabels it without converting: 08:49:37 stays 08:49:37, now in UTC. Text that does
    // not fit the pattern gives an invalid time, which responseFor() checks for.
    time.setTimeZone(QTimeZone::utc());
    return time;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 100: return "Continue";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Takes a whole If-None-Match value: with the tag "b", the list "a", "b" splits into two
// candidates, and the second matches once its leading space is trimmed. The quotes are part of the
// comparison.
bool etagMatches(const QByteArray& ifNoneMatch, const QByteArray& etag)
{
    if (ifNoneMatch.trimmed() == "*")
        return true;
    for (const QByteArray& candidate : ifNoneMatch.split(',')) {
        if (candidate.trimmed() == etag)
            return true;
    }
    return false;
}

} // namespace

HttpTestResponse HttpTestResponse::ok(const QByteArray& contentType, const QByteArray& body)
{
    HttpTestResponse response;
    response.headers.append(qMakePair("Content-Type", contentType));
    response.body = body;
    return response;
}

HttpTestResponse HttpTestResponse::redirect(const QByteArray& location, int status)
{
    HttpTestResponse response;
    response.status = status;
    response.headers.append(qMakePair("Location", location));
    return response;
}

HttpTestResponse HttpTestResponse::error(int status)
{
    HttpTestResponse response;
    response.status = status;
    response.headers.append(qMakePair("Content-Type", "text/html"));
    response.body = "<html><body><h1>" + QByteArray::number(status) + "</h1></body></html>";
    return response;
}

HttpTestResponse HttpTestResponse::gzipped(const QByteArray& contentType, const QByteArray& data, qint64 repeats)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray encoded;
    QByteArray out(64 * 1024, Qt::Uninitialized);
    for (qint64 i = 0; i < repeats; ++i) {
        // Only the last piece finishes the stream, so all repeats end up in one gzip member. Just
        // the compressed bytes pile up in memory, however large the unpacked body is.
        const int flush = i + 1 == repeats ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = uInt(data.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            encoded.append(out.constData(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return ok(contentType, encoded).withHeader("Content-Encoding", "gzip");
}

HttpTestResponse& HttpTestResponse::withHeader(const QByteArray& name, const QByteArray& value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

QByteArray HttpTestResponse::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

QByteArray HttpTestRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

bool HttpTestRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QByteArray HttpTestRequest::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

HttpTestServer::HttpTestServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &HttpTestServer::acceptConnections);
}

HttpTestServer::~HttpTestServer()
{
    close();
}

bool HttpTestServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

void HttpTestServer::close()
{
    m_server->close();
    // A copy of the keys, because dropConnection() removes entries from the table while this loop
    // runs.
    const QList<QTcpSocket*> sockets = m_connections.keys();
    for (QTcpSocket* socket : sockets)
        dropConnection(socket);
}

bool HttpTestServer::isListening() const
{
    return m_server->isListening();
}

quint16 HttpTestServer::port() const
{
    return m_server->serverPort();
}

// The path is put right behind the port, so it has to start with a slash. The port is known only
// while the server listens.
QUrl HttpTestServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(port()), path));
}

void HttpTestServer::setRoute(const QByteArray& path, const HttpTestResponse& response)
{
    m_routes.insert(path, response);
}

void HttpTestServer::removeRoute(const QByteArray& path)
{
    m_routes.remove(path);
}

// A trickled or flooding answer stops counting once it has begun, since only a delay or
// neverAnswer marks the connection busy.
int HttpTestServer::pendingAnswers() const
{
    int pending = 0;
    for (const Connection& connection : m_connections)
        pending += connection.busy ? 1 : 0;
    return pending;
}

QList<HttpTestRequest> HttpTestServer::requestsFor(const QByteArray& path) const
{
    QList<HttpTestRequest> found;
    for (const HttpTestRequest& request : m_requests) {
        // "/a" finds requests for "/a" and "/a?x=1", while "/a?x=1" finds only those with that
        // very query.
        if (request.target == path || request.path() == path)
            found.append(request);
    }
    return found;
}

void HttpTestServer::clearRequests()
{
    m_requests.clear();
    ++m_generation;
}

QByteArray HttpTestServer::httpDate(const QDateTime& time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

void HttpTestServer::acceptConnections()
{
    // One newConnection signal may stand for several waiting clients, so the queue is emptied each
    // time.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequests(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The entry must be read before dropConnection() removes it: its flag tells a client
            // that left from a connection this server ended.
            const auto connection = m_connections.constFind(socket);
            if (connection != m_connections.constEnd() && !connection->closedByServer)
                ++m_closedByClient;
            dropConnection(socket);
        });
    }
}

void HttpTestServer::dropConnection(QTcpSocket* socket)
{
    // Removing the entry first makes a second call for the same socket do nothing.
    if (!m_connections.remove(socket))
        return;
    // Disconnected before the abort, which would otherwise emit disconnected and run the handler
    // again. The deletion is deferred because this may be running inside one of the socket's own
    // signals.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void HttpTestServer::readRequests(QTcpSocket* socket)
{
    auto connection = m_connections.find(socket);
    if (connection == m_connections.end())
        return;
    // Read even while an answer is pending; the bytes wait in the buffer until the connection is
    // free again.
    connection->buffer += socket->readAll();

    while (!connection->busy) {
        QByteArray& buffer = connection->buffer;
        // The head ends at the first blank line. For "GET / HTTP/1.1" without headers headEnd is
        // 14, and 18 bytes are removed below, the four of the line ends included.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on the lines, which the trimming
        // below takes off.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.constFirst().trimmed().split(' ');
        HttpTestRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.append(qMakePair(lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()));
        }
        // Without a Content-Length this is 0. A body is only skipped, not kept in the recorded
        // request.
        const qsizetype bodyLength = request.header("Content-Length").toLongLong();
        // Nothing has been taken from the buffer yet, so the next readyRead parses the same head
        // again with more of the body behind it.
        if (buffer.size() < headEnd + 4 + bodyLength)
            return;
        buffer.remove(0, headEnd + 4 + bodyLength);

        m_requests.append(request);
        const qsizetype index = m_requests.size() - 1;
        // A slot may close the server or change a route. The iterator is therefore looked up again
        // afterwards, and the response is chosen only then, so a route set by the slot already
        // applies to this request.
        emit requestReceived(request);
        connection = m_connections.find(socket);
        if (connection == m_connections.end())
            return;

        const HttpTestResponse response = responseFor(request);
        if (response.neverAnswer) {
            // Stays set for the life of the connection, so requests that follow on it are buffered
            // but not recorded.
            connection->busy = true;
            return;
        }
        if (response.delayMs > 0) {
            connection->busy = true;
            const QPointer<QTcpSocket> guard(socket);
            // The lambda holds its own copy of the response, so changing the route during the
            // delay does not alter this answer. With this as context, the timer does nothing once
            // the server is gone.
            QTimer::singleShot(response.delayMs, this, [this, guard, index, response] {
                // Both checks count: a dropped socket lives on until its deferred deletion, when
                // the pointer is still set but the table no longer has it.
                if (!guard || !m_connections.contains(guard))
                    return;
                answer(guard, index, response);
                if (m_connections.contains(guard)) {
                    m_connections[guard].busy = false;
                    // Requests that came in during the delay are already in the buffer and may
                    // bring no further readyRead, so reading is resumed by hand.
                    readRequests(guard);
                }
            });
            return;
        }
        answer(socket, index, response);
        connection = m_connections.find(socket);
        if (connection == m_connections.end())
            return;
    }
}

// Flood comes before raw, and raw before the composed answer. The first two return early and leave
// answeredStatus at 0.
void HttpTestServer::answer(QTcpSocket* socket, qsizetype requestIndex, const HttpTestResponse& response)
{
    const quint64 generation = m_generation;
    if (response.flood != HttpTestResponse::Flood::None) {
        flood(socket, response.flood);
        return;
    }
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        // Set before disconnecting, which can emit disconnected at once when nothing is left to
        // write; the handler would then count the close as the client's.
        m_connections[socket].closedByServer = true;
        socket->disconnectFromHost();
        return;
    }
    const bool withBody = response.status != 304 && response.status != 204;
    QByteArray message = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& header : response.headers)
        message += header.first + ": " + header.second + "\r\n";
    message += "Date: " + httpDate(QDateTime::currentDateTimeUtc()) + "\r\n";
    // Picks how the client finds the end of the body: chunks win over a length, and with neither
    // the closing connection marks it. A 204 or 304 has no body and so is not sent chunked.
    if (response.chunked && withBody)
        message += "Transfer-Encoding: chunked\r\n";
    else if (response.sendContentLength)
        message += "Content-Length: " + QByteArray::number(withBody ? response.body.size() : 0) + "\r\n";
    else
        message += "Connection: close\r\n";
    message += "\r\n";
    if (withBody && response.trickleMs > 0) {
        QByteArray trickled = response.body;
        if (response.trickleHeaders)
            trickled.prepend(message);
        else
            socket->write(message);
        // Owned by the socket, so it ends with the connection. The position is kept inside the
        // lambda; one byte goes out per tick, so 1000 bytes at 5 ms take about five seconds.
        auto* trickle = new QTimer(socket);
        connect(trickle, &QTimer::timeout, socket, [socket, trickle, body = trickled, sent = qsizetype(0)]() mutable {
            if (sent < body.size() && socket->state() == QAbstractSocket::ConnectedState)
                socket->write(body.mid(sent++, 1));
            else
                trickle->stop();
        });
        trickle->start(response.trickleMs);
    } else {
        // 0 is a valid cut that sends no body at all; a negative value means no cut.
        const bool cut = withBody && response.cutBodyAfter >= 0;
        if (withBody && response.chunked) {
            constexpr qsizetype Chunk = 64 * 1024;
            // Each chunk is its size in hexadecimal, then the data. A body of 150000 bytes goes
            // out as 10000, 10000 and 49f0 (65536, 65536 and 18928 bytes); the empty chunk after
            // the loop ends it, and is all that an empty body sends.
            for (qsizetype at = 0; at < response.body.size(); at += Chunk) {
                const QByteArray part = response.body.mid(at, Chunk);
                message += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
            }
            message += "0\r\n\r\n";
        } else if (withBody) {
            message += cut ? response.body.left(response.cutBodyAfter) : response.body;
        }
        socket->write(message);
        if (!response.sendContentLength || cut) {
            m_connections[socket].closedByServer = true;
            // Qt closes the socket only after the queued bytes are written, so the client still
            // gets everything up to here.
            socket->disconnectFromHost();
        }
    }

    if (generation == m_generation && requestIndex < m_requests.size())
        m_requests[requestIndex].answeredStatus = response.status;
}

// Keeps about a buffer's worth queued until the client closes the connection.
void HttpTestServer::flood(QTcpSocket* socket, HttpTestResponse::Flood kind)
{
    constexpr qint64 Queued = 256 * 1024;
    const QByteArray unit = kind == HttpTestResponse::Flood::Continue
        ? QByteArray("HTTP/1.1 100 Continue\r\n\r\n")
        : "X-Filler: " + QByteArray(100, 'f') + "\r\n";
    // Whole units, about 64 KiB together: 2621 of the 25-byte interim answers make 65525 bytes,
    // and 585 of the 112-byte header lines make 65520.
    const QByteArray block = unit.repeated(int(Queued / 4 / unit.size()));
    // Sent once. The blank line that would end the headers never follows.
    if (kind == HttpTestResponse::Flood::Headers)
        socket->write("HTTP/1.1 200 OK\r\n");
    // Runs again whenever the socket has passed bytes on, so the client's pace sets the speed and
    // the queue stays bounded: it can exceed the limit by less than one block.
    const auto topUp = [socket, block] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < Queued)
            socket->write(block);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}

HttpTestResponse HttpTestServer::responseFor(const HttpTestRequest& request) const
{
    auto route = m_routes.constFind(request.target);
    if (route == m_routes.constEnd())
        route = m_routes.constFind(request.path());
    if (route == m_routes.constEnd())
        return HttpTestResponse::error(404);

    // A copy, so turning it into a 304 leaves the stored route as it was.
    HttpTestResponse response = *route;
    if (!response.answerConditionals || response.status != 200)
        return response;
    const QByteArray etag = response.header("ETag");
    const QByteArray lastModified = response.header("Last-Modified");
    const QByteArray ifNoneMatch = request.header("If-None-Match");
    const QByteArray ifModifiedSince = request.header("If-Modified-Since");
    bool notModified = false;
    // If-None-Match takes precedence: when it is sent, the date is ignored even if no tag matches.
    if (!ifNoneMatch.isEmpty()) {
        notModified = !etag.isEmpty() && etagMatches(ifNoneMatch, etag);
    } else if (!ifModifiedSince.isEmpty() && !lastModified.isEmpty()) {
        const QDateTime since = parseHttpDate(ifModifiedSince);
        const QDateTime modified = parseHttpDate(lastModified);
        // Equal times count as not modified. A date that cannot be parsed leads to the full
        // answer.
        notModified = since.isValid() && modified.isValid() && modified <= since;
    }
    if (notModified) {
        response.status = 304;
        response.body.clear();
        // ETag and Last-Modified stay, so the client can go on validating with them.
        response.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
        });
    }
    return response;
}
