#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Undoes a body's Content-Encoding as the data arrives, under a cap on the
// decoded size, so a small compressed body cannot grow past what the caller
// allows, and in steps of bounded output, so a caller on the event loop can
// spread the work. Knows identity, gzip (of one member or several in a row)
// and deflate (with or without its zlib wrapper).
class ContentDecoder {
public:
    enum class Result { Ok, TooLarge, Corrupt };

    ContentDecoder();
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // The encodings to ask a server for.
    static QByteArray acceptedEncodings();

    // Starts over for a body with this Content-Encoding; false for one it
    // cannot undo.
    bool start(const QByteArray& contentEncoding);
    // Takes the next piece of the body as it came.
    void push(QByteArrayView data);
    // Whether pushed data waits to be decoded. A lone byte after a gzip
    // member does not: only with the next one can it start another member.
    bool hasPending() const;
    // Appends what the pending data decodes to onto out, stopping once this
    // call has added about budget bytes; the rest waits for the next call.
    // Stops with TooLarge as soon as out passes limit bytes; out then holds
    // at most limit + 64 KiB.
    Result decode(QByteArray& out, qsizetype limit, qsizetype budget);
    // Whether the encoded stream came to its own end (always for identity);
    // for gzip, the end of the last member so far.
    bool complete() const;

private:
    struct Inflater;
    std::unique_ptr<Inflater> m_inflater;
    QByteArray m_pending;
    qsizetype m_pendingAt = 0;
    int m_members = 0;
    bool m_complete = true;
    bool m_gzipEnded = false;
    bool m_rawTried = false;
    bool m_headerPassed = false;
};
