#pragma once

#include "WebDocument.h"

#include <QString>

#include <optional>

// The view's disk cache: one file per address, in a folder of the view's
// own. A view shows one address or a few, so no copy is ever evicted. A
// new copy is written beside the old one and takes its place only once it
// is complete, so a full disk or a failed write leaves the old copy as it
// was. The folder is not trusted: only regular files of this user are
// read, nothing is opened through a link or in a way that could block, and a
// write replaces nothing but a copy of ours. Anything else counts as nothing
// cached and is left alone. Files are read and written by one format with
// the same limits, so whatever is written can be read back.
class WebBrowserCache {
public:
    // Nothing larger is ever stored, so nothing larger is read.
    static constexpr qint64 MaximumBodySize = 16 * 1024 * 1024;
    // Everything before the body; every field is bounded well below it.
    static constexpr qint64 MaximumHeadSize = 16 * 1024;
    // An address or a media type longer than this is not kept.
    static constexpr qsizetype MaximumFieldLength = 4096;
    // The folder is looked at no further than this many entries for leftovers of killed writes.
    static constexpr int MaximumEntriesLooked = 1000;

    explicit WebBrowserCache(const QString& folder);

    // The copy for url, without its body when withBody is false.
    std::optional<WebDocument> read(const QUrl& url, bool withBody) const;
    void remove(const QUrl& url);
    // Puts document in place of the copy for its address; false when it was dropped.
    bool write(const WebDocument& document);

    // What a file holds before the body of document, and what such a file
    // reads back as (without its body); the body starts at *bodyOffset.
    static std::optional<QByteArray> headOf(const WebDocument& document);
    static std::optional<WebDocument> parseHead(const QUrl& url, const QByteArray& file, qint64 fileSize,
                                                qint64* bodyOffset);

private:
    QByteArray nameFor(const QUrl& url) const;

    QString m_folder;
};
