#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QSaveFile;

// One cached document: the body as shown, what is needed to ask the server
// whether it changed, and when it was last known to be current.
struct CachedDocument {
    QUrl url;
    QByteArray contentType;
    QByteArray etag;
    QByteArray lastModified;
    QDateTime fetched;
    QByteArray body;
};

// The view's disk cache: one file per address. A new copy is written beside
// the old one and takes its place only once it is complete, so a full disk
// or a failed write leaves the old copy as it was. Files in the folder are
// read only up to the limits below, whoever wrote them.
class WebBrowserCache {
public:
    // Nothing larger is ever stored, so nothing larger is read.
    static constexpr qint64 MaximumBodySize = 16 * 1024 * 1024;
    // The lines before the body are a few hundred bytes.
    static constexpr qint64 MaximumHeadSize = 16 * 1024;
    // Beyond this the oldest other copies go.
    static constexpr qint64 MaximumCacheSize = 32 * 1024 * 1024;
    // The folder is looked at no further than this many entries when making room.
    static constexpr int MaximumEntriesLooked = 1000;

    explicit WebBrowserCache(const QString& folder);
    ~WebBrowserCache();

    // The copy for url, without its body when withBody is false.
    std::optional<CachedDocument> read(const QUrl& url, bool withBody) const;
    void remove(const QUrl& url);

    // Starts writing a new copy of document.url; false when that cannot
    // start. writeStep() then writes at most step bytes per call.
    bool beginWrite(const CachedDocument& document);
    // False once the writing has ended, put in place or dropped.
    bool writeStep(qsizetype step);

private:
    QString pathFor(const QUrl& url) const;
    void makeRoom(const QString& keep) const;
    void dropWrite();

    QString m_folder;
    std::unique_ptr<QSaveFile> m_file;
    QByteArray m_body;
    qsizetype m_written = 0; // of the body
    qint64 m_total = 0;      // bytes the whole copy has on disk
};
