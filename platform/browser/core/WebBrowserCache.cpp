#include "WebBrowserCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// The first line of every copy; a file without it is not ours to read.
constexpr char Signature[] = "view-cache 1";

// Values come from a server; a line break inside one would start a line of
// its own, so such a value is left out.
QByteArray field(const char* name, const QByteArray& value)
{
    if (value.contains('\n') || value.contains('\r'))
        return {};
    return QByteArray(name) + ' ' + value + '\n';
}

} // namespace

WebBrowserCache::WebBrowserCache(const QString& folder)
    : m_folder(folder)
{
}

WebBrowserCache::~WebBrowserCache()
{
    dropWrite();
}

QString WebBrowserCache::pathFor(const QUrl& url) const
{
    const QByteArray key = QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return m_folder + QLatin1Char('/') + QString::fromLatin1(key.left(32));
}

std::optional<CachedDocument> WebBrowserCache::read(const QUrl& url, bool withBody) const
{
    QFile file(pathFor(url));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.peek(MaximumHeadSize);
    const qsizetype headEnd = head.indexOf("\n\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = head.left(headEnd).split('\n');
    if (lines.constFirst() != Signature)
        return std::nullopt;
    CachedDocument document;
    qint64 length = -1;
    QByteArray storedUrl;
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (name == "url")
            storedUrl = value;
        else if (name == "type")
            document.contentType = value;
        else if (name == "etag")
            document.etag = value;
        else if (name == "modified")
            document.lastModified = value;
        else if (name == "fetched")
            document.fetched = QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        else if (name == "length")
            length = value.toLongLong();
    }
    // Another address under the same name, or a copy cut short.
    if (storedUrl != url.toEncoded() || length < 0 || length > MaximumBodySize
        || file.size() != headEnd + 2 + length)
        return std::nullopt;
    document.url = url;
    if (withBody) {
        file.seek(headEnd + 2);
        document.body = file.read(length);
        if (document.body.size() != length)
            return std::nullopt;
    }
    return document;
}

void WebBrowserCache::remove(const QUrl& url)
{
    QFile::remove(pathFor(url));
}

bool WebBrowserCache::beginWrite(const CachedDocument& document)
{
    dropWrite();
    if (document.body.size() > MaximumBodySize || !QDir().mkpath(m_folder))
        return false;
    m_file = std::make_unique<QSaveFile>(pathFor(document.url));
    // Never write over the old copy in place: it stays until the new one is whole.
    m_file->setDirectWriteFallback(false);
    if (!m_file->open(QIODevice::WriteOnly)) {
        dropWrite();
        return false;
    }
    const QByteArray head = Signature + QByteArray("\n") + field("url", document.url.toEncoded())
        + field("type", document.contentType) + field("etag", document.etag)
        + field("modified", document.lastModified)
        + field("fetched", QByteArray::number(document.fetched.toMSecsSinceEpoch()))
        + field("length", QByteArray::number(document.body.size())) + '\n';
    // The body is shared with the page on screen, not copied.
    m_total = head.size() + document.body.size();
    if (m_file->write(head) != head.size()) {
        dropWrite();
        return false;
    }
    m_body = document.body;
    m_written = 0;
    return true;
}

bool WebBrowserCache::writeStep(qsizetype step)
{
    if (!m_file)
        return false;
    const qsizetype size = qMin(step, m_body.size() - m_written);
    if (m_file->write(m_body.constData() + m_written, size) != size) {
        dropWrite();
        return false;
    }
    m_written += size;
    if (m_written < m_body.size())
        return true;
    // A write cut short by a full disk or a size limit is not always reported
    // as an error, so the copy's size on disk decides before it takes the
    // old one's place.
    if (!m_file->flush() || m_file->size() != m_total) {
        dropWrite();
        return false;
    }
    const QString path = m_file->fileName();
    m_file->commit();
    m_file.reset();
    m_body = QByteArray();
    makeRoom(path);
    return false;
}

void WebBrowserCache::dropWrite()
{
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    m_body = QByteArray();
}

void WebBrowserCache::makeRoom(const QString& keep) const
{
    QList<QFileInfo> entries;
    qint64 total = 0;
    QDirIterator it(m_folder, QDir::Files | QDir::Hidden);
    for (int looked = 0; looked < MaximumEntriesLooked && it.hasNext(); ++looked) {
        const QFileInfo info = it.nextFileInfo();
        // Only copies, named by their key; a copy being written elsewhere is not ours to remove.
        if (info.fileName().size() != 32)
            continue;
        total += info.size();
        if (info.filePath() != keep)
            entries.append(info);
    }
    if (total <= MaximumCacheSize)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    for (const QFileInfo& entry : std::as_const(entries)) {
        if (total <= MaximumCacheSize)
            break;
        if (QFile::remove(entry.filePath()))
            total -= entry.size();
    }
}
