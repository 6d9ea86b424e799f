/*
 * Runs one GET as a state machine driven by the socket's signals. start() builds the request and
 * queues the connect, sendRequest() writes it, and readHeaders() takes buffered lines until
 * endOfHeaders() has chosen how the body is framed. The body then waits in the socket until the
 * caller pulls it with readBody() on progressed(), so a slow caller holds the server back. m_state
 * decides what each slot may still do; complete() and fail() set it before they drop the socket,
 * and m_socket is null from then on.
 */
#include "HttpGet.h"

#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

bool isToken(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        // A byte of 128 or more fails on either kind of char: signed, it is negative and so below
        // ' '; unsigned, it is above 127.
        if (c <= ' ' || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}

// "HTTP/1.x 200 reason": the status, or 0 when the line is not a status line.
int parseStatusLine(const QByteArray& line)
{
    // The shortest form is the 12 bytes of "HTTP/1.1 200", with the digits at 9 to 11. A byte
    // after them must be a space, so "HTTP/1.1 2000" gives 0, not 200.
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(8) != ' ')
        return 0;
    int status = 0;
    for (int i = 9; i < 12; ++i) {
        if (line.at(i) < '0' || line.at(i) > '9')
            return 0;
        status = status * 10 + (line.at(i) - '0');
    }
    if (line.size() > 12 && line.at(12) != ' ')
        return 0;
    return status >= 100 ? status : 0;
}

// Decimal digits only, below the point where qint64 could overflow; -1 otherwise.
qint64 parseLength(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 15)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// At most 15 hex digits, so the size cannot overflow; -1 otherwise.
qint64 parseChunkSize(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    // An extension is dropped: "1a;x=y" leaves "1a", which is 1 * 16 + 10 = 26.
    const QByteArrayView digits = (extension < 0 ? line : line.first(extension)).trimmed();
    if (digits.isEmpty() || digits.size() > 15)
        return -1;
    qint64 value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'             ? c - 'a' + 10
            : c >= 'A' && c <= 'F'             ? c - 'A' + 10
                                               : -1;
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The line must end in '\n', which the callers check first. A bare '\n' is taken as well as
// "\r\n".
QByteArray withoutLineEnd(QByteArray line)
{
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

HttpGet::HttpGet(QObject* parent)
    : QObject(parent)
{
}

HttpGet::~HttpGet()
{
    // Cuts the socket's connections to the slots while the members they use still exist; as a
    // child, it would otherwise be destroyed only in ~QObject.
    closeSocket();
}

void HttpGet::start(const QUrl& url, const Headers& requestHeaders)
{
    // A request still running is dropped without a signal, and what the last answer left readable
    // is reset below.
    closeSocket();
    m_state = State::Connecting;
    m_failure = Failure::None;
    m_peerClosed = false;
    m_headerBytes = 0;
    m_statusSeen = false;
    m_status = 0;
    m_headers.clear();
    m_framing = Framing::None;

    const bool secure = url.scheme() == QLatin1String("https");
    const int port = url.port(secure ? 443 : 80);
    // QUrl gives an IPv6 host without its brackets, which the Host field needs: "::1" with port
    // 8080 becomes "[::1]:8080". The port is written only when the URL names one.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(port);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();

    m_request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& header : requestHeaders)
        m_request += header.first + ": " + header.second + "\r\n";
    m_request += "Connection: close\r\n\r\n";

    m_socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket->setReadBufferSize(ReadBufferSize);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpGet::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpGet::onPeerClosed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpGet::onSocketError);
    // Connected from the event loop: a connection refused at once (no route
    // to the host) would otherwise report back from inside start().
    QMetaObject::invokeMethod(
        this,
        [this, attempt = ++m_attempt, hostName = url.host(), port = quint16(port), secure] {
            // The state alone is not enough: after abort() and a second start() it is Connecting
            // again while the first queued call is still to come. That call carries the older
            // number and must not connect the new socket to its own host.
            if (attempt != m_attempt || m_state != State::Connecting)
                return;
            if (!secure) {
                connect(m_socket, &QTcpSocket::connected, this, &HttpGet::sendRequest);
                m_socket->connectToHost(hostName, port);
            } else if (QSslSocket::supportsSsl()) {
                auto* ssl = static_cast<QSslSocket*>(m_socket);
                // Waits for encrypted, not connected, which comes before the TLS handshake is
                // done.
                connect(ssl, &QSslSocket::encrypted, this, &HttpGet::sendRequest);
                ssl->connectToHostEncrypted(hostName, port);
            } else {
                fail(Failure::SecureConnection);
            }
        },
        Qt::QueuedConnection);
}

void HttpGet::abort()
{
    closeSocket();
    // A complete answer stays readable after abort(). Any other state becomes Idle, which also
    // stops a connect that is still queued.
    if (m_state != State::Complete)
        m_state = State::Idle;
}

QByteArray HttpGet::header(const QByteArray& name) const
{
    for (const auto& header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

void HttpGet::sendRequest()
{
    m_state = State::AwaitingHeaders;
    m_socket->write(m_request);
    m_request.clear();
}

void HttpGet::onReadyRead()
{
    if (m_state == State::AwaitingHeaders)
        readHeaders();
    // A failure has been reported already.
    if (m_state == State::AwaitingHeaders || m_state == State::ReadingBody || m_state == State::Complete)
        emit progressed();
}

void HttpGet::readHeaders()
{
    while (m_state == State::AwaitingHeaders) {
        const qsizetype room = MaximumHeaderBytes - m_headerBytes;
        if (!m_socket->canReadLine()) {
            // A full buffer without a line end can only grow past the limit.
            if (m_socket->bytesAvailable() >= qMin<qint64>(room, ReadBufferSize))
                fail(Failure::HeadersTooLarge);
            return;
        }
        const QByteArray line = m_socket->readLine(room + 1);
        m_headerBytes += line.size();
        // The read stopped before a line end, so this line is longer than what the budget has
        // left.
        if (!line.endsWith('\n')) {
            fail(Failure::HeadersTooLarge);
            return;
        }
        if (!takeHeaderLine(withoutLineEnd(line)))
            return;
    }
}

// False once the header block has ended or the answer has failed.
bool HttpGet::takeHeaderLine(const QByteArray& line)
{
    if (!m_statusSeen) {
        m_status = parseStatusLine(line);
        if (m_status == 0) {
            fail(Failure::InvalidAnswer);
            return false;
        }
        m_statusSeen = true;
        return true;
    }
    if (line.isEmpty())
        return endOfHeaders();
    const qsizetype colon = line.indexOf(':');
    // A line without a colon, with an empty name or with a space in the name fails the whole
    // answer. That covers "Content-Length : 5" and continuation lines that begin with a space.
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(Failure::InvalidAnswer);
        return false;
    }
    m_headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    return true;
}

bool HttpGet::endOfHeaders()
{
    if (m_status < 200) {
        // An interim answer; the real one follows, within the same header budget.
        // A switch of protocols was never asked for.
        if (m_status == 101) {
            fail(Failure::InvalidAnswer);
            return false;
        }
        // Returning true lets readHeaders() go on with the next status line. m_headerBytes is not
        // reset, which is what bounds a run of interim answers.
        m_statusSeen = false;
        m_status = 0;
        m_headers.clear();
        return true;
    }
    // These statuses have no body whatever their headers announce. Without this, a 304 with a
    // Content-Length would leave readBody() waiting for bytes that do not come.
    if (m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
        complete();
        return false;
    }
    // Looked at before Content-Length, which is ignored when the answer has both.
    const QByteArray transferEncoding = header("Transfer-Encoding").trimmed().toLower();
    if (!transferEncoding.isEmpty()) {
        // Only chunked on its own: other transfer codings are not asked for.
        if (transferEncoding != "chunked") {
            fail(Failure::InvalidAnswer);
            return false;
        }
        m_framing = Framing::Chunked;
        m_chunk = Chunk::Size;
        m_state = State::ReadingBody;
        return false;
    }
    qint64 length = -1;
    for (const auto& header : std::as_const(m_headers)) {
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        // The length may be repeated, in one field or several, as long as the values agree: "5, 5"
        // is 5, while "5, 6" fails because the end of the body would be ambiguous. An empty value
        // fails too.
        for (const QByteArray& part : header.second.split(',')) {
            const qint64 value = parseLength(part.trimmed());
            if (value < 0 || (length >= 0 && value != length)) {
                fail(Failure::InvalidAnswer);
                return false;
            }
            length = value;
        }
    }
    if (length >= 0) {
        m_framing = Framing::Length;
        m_announcedLength = length;
        m_remaining = length;
        // No body byte will arrive to prompt a readBody() that could finish this, so it is
        // finished here.
        if (length == 0) {
            complete();
            return false;
        }
    } else {
        m_framing = Framing::UntilClose;
    }
    m_state = State::ReadingBody;
    return false;
}

QByteArray HttpGet::readBody(qsizetype max)
{
    QByteArray out;
    m_stoppedAtLimit = false;
    if (m_state != State::ReadingBody)
        return out;
    // While this is set, fail() emits nothing, so the caller is not re-entered from its own call.
    // The guard clears it on every return.
    m_inReadBody = true;
    const auto done = qScopeGuard([this] { m_inReadBody = false; });
    switch (m_framing) {
    case Framing::Length:
        out = m_socket->read(qMin<qint64>(max, m_remaining));
        // With 10 bytes left and a max of 4, three calls take 4, 4 and 2; the last brings this to
        // 0 and completes.
        m_remaining -= out.size();
        if (m_remaining == 0)
            complete();
        m_stoppedAtLimit = out.size() == max;
        break;
    case Framing::UntilClose:
        out = m_socket->read(max);
        m_stoppedAtLimit = out.size() == max;
        break;
    case Framing::Chunked:
        if (!readChunked(out, max))
            return out;
        break;
    case Framing::None:
        break;
    }
    // The state is tested first because complete() and fail() have nulled m_socket. After a close
    // the buffer must be empty before the end is judged: it is the normal end for UntilClose, but
    // a cut for the other framings, which know that more was due.
    if (m_state == State::ReadingBody && m_peerClosed && m_socket->bytesAvailable() == 0) {
        if (m_framing == Framing::UntilClose)
            complete();
        else
            fail(Failure::Interrupted);
    }
    return out;
}

// False when the body has failed.
bool HttpGet::readChunked(QByteArray& out, qsizetype max)
{
    // Counts chunk lines as well as data, so a stream of tiny chunks cannot keep one call busy far
    // past max. Lines are read whole, so it can end somewhat above max.
    qsizetype looked = 0;
    while (m_state == State::ReadingBody && looked < max) {
        if (m_chunk == Chunk::Data) {
            const QByteArray data = m_socket->read(qMin<qint64>(max - looked, m_remaining));
            if (data.isEmpty())
                return true;
            out += data;
            looked += data.size();
            m_remaining -= data.size();
            if (m_remaining == 0)
                m_chunk = Chunk::DataEnd;
            continue;
        }
        const qsizetype lineLimit = m_chunk == Chunk::Trailer ? MaximumHeaderBytes - m_headerBytes : MaximumChunkLine;
        if (!m_socket->canReadLine()) {
            if (m_socket->bytesAvailable() >= qMin<qint64>(lineLimit, ReadBufferSize)) {
                fail(Failure::InvalidAnswer);
                return false;
            }
            // A line the server closed the connection in will never end.
            if (m_peerClosed) {
                fail(Failure::Interrupted);
                return false;
            }
            return true;
        }
        const QByteArray raw = m_socket->readLine(lineLimit + 1);
        looked += raw.size();
        if (!raw.endsWith('\n')) {
            fail(Failure::InvalidAnswer);
            return false;
        }
        const QByteArray line = withoutLineEnd(raw);
        switch (m_chunk) {
        case Chunk::Size:
            // "5\r\nhello\r\n0\r\n\r\n" goes Size, Data with 5 remaining, DataEnd for the empty
            // line, Size again, then Trailer for the 0, where the last empty line completes the
            // body.
            m_remaining = parseChunkSize(line);
            if (m_remaining < 0) {
                fail(Failure::InvalidAnswer);
                return false;
            }
            m_chunk = m_remaining == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        case Chunk::DataEnd:
            if (!line.isEmpty()) {
                fail(Failure::InvalidAnswer);
                return false;
            }
            m_chunk = Chunk::Size;
            break;
        case Chunk::Trailer:
            // Trailer fields count against the header budget and are dropped.
            m_headerBytes += raw.size();
            if (line.isEmpty())
                complete();
            break;
        case Chunk::Data:
            break;
        }
    }
    // Stays false when the loop returned early for want of data, so the caller then waits for
    // progressed().
    m_stoppedAtLimit = m_state == State::ReadingBody && looked >= max;
    return true;
}

void HttpGet::onPeerClosed()
{
    m_peerClosed = true;
    switch (m_state) {
    case State::Connecting:
    case State::AwaitingHeaders:
        // Headers may still be buffered when the close is reported, and an answer they complete is
        // kept. While Connecting the call does nothing, as its loop runs only in AwaitingHeaders.
        readHeaders();
        if (m_state == State::AwaitingHeaders || m_state == State::Connecting)
            fail(Failure::Unreachable);
        else
            emit progressed();
        break;
    case State::ReadingBody:
        // What is still buffered is read first; readBody() then tells a
        // closed-delimited end from a cut.
        emit progressed();
        break;
    default:
        break;
    }
}

void HttpGet::onSocketError()
{
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // onPeerClosed() follows
    switch (m_state) {
    case State::Connecting:
    case State::AwaitingHeaders:
        fail(error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
                     || error == QAbstractSocket::SslInvalidUserDataError
                 ? Failure::SecureConnection
                 : Failure::Unreachable);
        break;
    case State::ReadingBody:
        fail(Failure::Interrupted);
        break;
    default:
        break;
    }
}

void HttpGet::complete()
{
    m_state = State::Complete;
    closeSocket();
}

void HttpGet::fail(Failure failure)
{
    // The first failure stands, and a dropped request reports none.
    if (m_state == State::Failed || m_state == State::Idle)
        return;
    m_state = State::Failed;
    m_failure = failure;
    // Closed before the signal: a slot that calls start() from progressed() makes a new socket,
    // which a later close would take down.
    closeSocket();
    if (!m_inReadBody)
        emit progressed();
}

void HttpGet::closeSocket()
{
    if (!m_socket)
        return;
    // Disconnected before abort(), whose own disconnected signal would otherwise come back through
    // onPeerClosed().
    disconnect(m_socket, nullptr, this, nullptr);
    // Closed now, not once the other side agrees: a server that keeps
    // sending gets no more of our time.
    m_socket->abort();
    // Often called from a slot of this very socket, so it cannot be deleted on the spot.
    m_socket->deleteLater();
    m_socket = nullptr;
}
