#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QTcpSocket;

// One HTTP/1.1 GET on a connection of its own, on the thread it lives in.
// The connection is closed the moment the answer is read, fails or the
// request is dropped. What the server sends is bounded before it is kept:
// the status line and headers, interim answers included, by
// MaximumHeaderBytes, and the socket holds at most ReadBufferSize unread.
// The body comes out with its framing (length, chunks or end of connection)
// undone and its Content-Encoding as sent.
class HttpGet : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    enum class State { Idle, Connecting, AwaitingHeaders, ReadingBody, Complete, Failed };
    enum class Failure {
        None,
        Unreachable,       // no connection, or closed before an answer
        SecureConnection,  // TLS failed or is not available
        HeadersTooLarge,   // more header bytes than allowed, interim answers included
        InvalidAnswer,     // a status line, header or chunk that is not HTTP
        Interrupted,       // the connection ended inside the body
    };

    // The socket reads no further from the network while this much waits.
    static constexpr qint64 ReadBufferSize = 64 * 1024;
    // Real answers carry a few hundred bytes of headers; this ends header
    // floods and endless interim answers after one buffer's worth.
    static constexpr qsizetype MaximumHeaderBytes = 64 * 1024;
    // A chunk-size line is a few hex digits and rarely an extension.
    static constexpr qsizetype MaximumChunkLine = 1024;

    explicit HttpGet(QObject* parent = nullptr);
    ~HttpGet() override;

    // Connects and sends the request for url (http or https) with these
    // headers besides Host and Connection.
    void start(const QUrl& url, const Headers& requestHeaders);
    // Closes the connection at once; no signal follows.
    void abort();

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    int status() const { return m_status; }
    const Headers& headers() const { return m_headers; }
    QByteArray header(const QByteArray& name) const; // case-insensitive, the first one
    // The body's length as announced, or -1.
    qint64 contentLength() const { return m_framing == Framing::Length ? m_announcedLength : -1; }

    // The body bytes that have arrived, looking at no more than max bytes of
    // the stream; the rest stays for a later call.
    QByteArray readBody(qsizetype max);
    // Whether the last readBody() stopped at its max rather than for want of
    // data: the caller reads on without waiting for more from the network.
    bool stoppedAtLimit() const { return m_stoppedAtLimit; }

signals:
    // Bytes arrived, the headers or the body ended, or the request failed:
    // see state(). Emitted only while the request is running.
    void progressed();

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    void sendRequest();
    void readHeaders();
    bool takeHeaderLine(const QByteArray& line);
    bool endOfHeaders();
    bool readChunked(QByteArray& out, qsizetype max);
    void onReadyRead();
    void onPeerClosed();
    void onSocketError();
    void complete();
    void fail(Failure failure);
    void closeSocket();

    QTcpSocket* m_socket = nullptr;
    QByteArray m_request;
    State m_state = State::Idle;
    Failure m_failure = Failure::None;
    bool m_peerClosed = false;
    // Inside readBody() the caller sees the outcome from state(); no signal.
    bool m_inReadBody = false;
    bool m_stoppedAtLimit = false;
    // Tells a queued connect of an earlier start() from this one's.
    quint64 m_attempt = 0;

    qsizetype m_headerBytes = 0;
    bool m_statusSeen = false;
    int m_status = 0;
    Headers m_headers;

    Framing m_framing = Framing::None;
    qint64 m_announcedLength = -1;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk
    Chunk m_chunk = Chunk::Size;
};
