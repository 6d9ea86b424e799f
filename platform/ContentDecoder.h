#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Undoes a body's Content-Encoding as the data arrives, under a cap on the
// decoded size, so a small compressed body cannot grow past what the caller
// allows. Knows identity, gzip and deflate (with or without its zlib wrapper).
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
    // Appends what data decodes to onto out. Stops with TooLarge as soon as
    // out would pass limit bytes; out then holds at most limit + 64 KiB.
    Result feed(QByteArrayView data, QByteArray& out, qsizetype limit);
    // Whether the encoded stream came to its own end (always for identity).
    bool complete() const;

private:
    struct Inflater;
    std::unique_ptr<Inflater> m_inflater;
    bool m_complete = true;
    bool m_rawTried = false;
    bool m_started = false;
};
