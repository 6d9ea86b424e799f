/*
 * Keeps web documents on disk, one file per address, each a short text head followed by the raw
 * body. Writing builds the head, puts head and body in a part file and renames that over the final
 * name, so a reader finds either the old copy or the new one. Reading checks the file itself, then
 * parses the head and takes it only if the address and the total size agree. The object's only
 * state used here is the folder path; headOf and parseHead must agree on field names and layout.
 */
#include "WebBrowserCache.h"

#include "FileDescriptor.h"
#include "TemporaryFile.h"
#include "Validators.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first line of every copy; a file without it is not ours to read.
constexpr char Signature[] = "view-cache 1";
// Copies being written: a dot, the copy's name, this, and a temporary
// name's tail, by which a part left by a process that died is told.
constexpr char PartMarker[] = ".part-";
// Hex digits kept of the 64 that SHA-256 gives, so 128 bits of the hash.
constexpr qsizetype KeyLength = 32;

// Tells whether an entry may be read, replaced or deleted; links, folders, pipes and other users'
// files are refused.
bool isOwnRegularFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

bool readAll(int fd, char* data, qint64 size, off_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size_t(size), offset);
        // A short read just goes round again, but 0 means the file ended before size bytes were
        // there, which fails like an error.
        if (got <= 0)
            return false;
        data += got;
        size -= got;
        offset += got;
    }
    return true;
}

// A value that would break its line or run past the limit is not kept,
// neither when writing nor when reading.
bool isKeptValue(const QByteArray& value)
{
    return value.size() <= WebBrowserCache::MaximumFieldLength && !value.contains('\n') && !value.contains('\r')
        && !value.contains('\0');
}

// An empty or unfit value leaves out its line without failing the write; parseHead then keeps the
// default for that field.
void addField(QByteArray& head, const char* name, const QByteArray& value)
{
    if (!value.isEmpty() && isKeptValue(value))
        head += QByteArray(name) + ' ' + value + '\n';
}

} // namespace

WebBrowserCache::WebBrowserCache(const QString& folder)
    : m_folder(folder)
{
}

// Hex digits hold no slash or dot, so a name stays inside the folder and cannot equal a part's
// name, which begins with a dot. Two addresses sharing a name are told apart by the stored url
// field.
QByteArray WebBrowserCache::nameFor(const QUrl& url) const
{
    return QCryptographicHash::hash(url.toEncoded(), QCryptographicHash::Sha256).toHex().left(KeyLength);
}

std::optional<QByteArray> WebBrowserCache::headOf(const WebDocument& document)
{
    const QByteArray url = document.url.toEncoded();
    // addField would silently drop an overlong address, and parseHead could then never match the
    // copy to its URL.
    if (url.size() > MaximumFieldLength || document.body.size() > MaximumBodySize)
        return std::nullopt;
    QByteArray head = Signature + QByteArray("\n");
    addField(head, "url", url);
    addField(head, "type", document.contentType);
    const QByteArray etag = Validators::entityTag(document.etag);
    const QByteArray modified = Validators::httpDate(document.lastModified);
    // Validators mean nothing without the address they go back to.
    const QByteArray from = document.validatorsFrom.toEncoded();
    if ((!etag.isEmpty() || !modified.isEmpty()) && from.size() <= MaximumFieldLength) {
        addField(head, "from", from);
        addField(head, "etag", etag);
        addField(head, "modified", modified);
    }
    addField(head, "fetched", QByteArray::number(document.fetched.toMSecsSinceEpoch()));
    addField(head, "shown", document.picture ? "picture" : "text");
    addField(head, "length", QByteArray::number(document.body.size()));
    // The empty line ends the head. Kept values hold no line breaks, so the first double newline
    // in the file is this one.
    head += '\n';
    return head;
}

std::optional<WebDocument> WebBrowserCache::parseHead(const QUrl& url, const QByteArray& file, qint64 fileSize,
                                                      qint64* bodyOffset)
{
    // The index of the last field's newline. With it at 200 and a length field of 500, the body
    // starts at 202 and the file must be exactly 702 bytes.
    const qsizetype headEnd = file.left(MaximumHeadSize).indexOf("\n\n");
    if (headEnd < 0)
        return std::nullopt;
    const QList<QByteArray> lines = file.left(headEnd).split('\n');
    if (lines.constFirst() != Signature)
        return std::nullopt;
    WebDocument document;
    qint64 length = -1;
    QByteArray storedUrl;
    QByteArray shown;
    for (const QByteArray& line : lines) {
        const qsizetype space = line.indexOf(' ');
        // Without a space the index is -1 and left() returns the whole line. Unknown names are
        // skipped, which is also how the signature line passes through this loop.
        const QByteArray name = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        if (!isKeptValue(value))
            return std::nullopt;
        if (name == "url")
            storedUrl = value;
        else if (name == "type")
            document.contentType = value;
        else if (name == "from")
            document.validatorsFrom = QUrl::fromEncoded(value, QUrl::StrictMode);
        else if (name == "etag")
            document.etag = Validators::entityTag(value);
        else if (name == "modified")
            document.lastModified = Validators::httpDate(value);
        else if (name == "fetched")
            document.fetched = QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        else if (name == "shown")
            shown = value;
        else if (name == "length")
            length = value.toLongLong();
    }
    // Another address under the same name, or a copy cut short.
    if (storedUrl != url.toEncoded() || length < 0 || length > MaximumBodySize || fileSize != headEnd + 2 + length)
        return std::nullopt;
    // Validators of a copy that does not say where they came from are not sent anywhere.
    if (!document.validatorsFrom.isValid()) {
        // A from field that is absent or fails strict parsing ends here too; the document itself
        // is still usable, only without validators.
        document.etag.clear();
        document.lastModified.clear();
    }
    document.url = url;
    // A head without a shown field is judged by its content type instead.
    document.picture = shown.isEmpty() ? document.contentType.trimmed().toLower().startsWith("image/") : shown == "picture";
    *bodyOffset = headEnd + 2;
    return document;
}

std::optional<WebDocument> WebBrowserCache::read(const QUrl& url, bool withBody) const
{
    // O_NONBLOCK keeps the open from hanging on a pipe under this name, before fstat can turn it
    // down. O_NOFOLLOW makes the open fail if the name is a symbolic link.
    const FileDescriptor file(::open(QFile::encodeName(m_folder + QLatin1Char('/') + QString::fromLatin1(nameFor(url))).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !isOwnRegularFile(info)
        || info.st_size > MaximumHeadSize + MaximumBodySize)
        return std::nullopt;
    // May take in part of the body as well, or all of a small one; the body is read again from its
    // own offset below.
    QByteArray head(qsizetype(std::min<qint64>(info.st_size, MaximumHeadSize)), Qt::Uninitialized);
    if (!readAll(file.get(), head.data(), head.size(), 0))
        return std::nullopt;
    qint64 bodyOffset = 0;
    std::optional<WebDocument> document = parseHead(url, head, info.st_size, &bodyOffset);
    if (document && withBody) {
        document->body = QByteArray(qsizetype(info.st_size - bodyOffset), Qt::Uninitialized);
        if (!readAll(file.get(), document->body.data(), document->body.size(), off_t(bodyOffset)))
            return std::nullopt;
    }
    return document;
}

void WebBrowserCache::remove(const QUrl& url)
{
    // The check and the removal both go through this descriptor, so they concern the same folder
    // even if its path is changed meanwhile. A name that does not exist is simply left.
    const FileDescriptor folder(::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QByteArray name = nameFor(url);
    struct stat info {};
    if (folder.get() >= 0 && ::fstatat(folder.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && isOwnRegularFile(info))
        ::unlinkat(folder.get(), name.constData(), 0);
}

bool WebBrowserCache::write(const WebDocument& document)
{
    const std::optional<QByteArray> head = headOf(document);
    if (!head || !QDir().mkpath(m_folder))
        return false;
    // Part and final name are both reached through this descriptor, which keeps them in one
    // folder, as a rename cannot cross file systems.
    const FileDescriptor folder(::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    const QByteArray name = nameFor(document.url);
    const std::string partPrefix = '.' + name.toStdString() + PartMarker;
    QByteArray part;
    FileDescriptor file;
    // O_EXCL refuses a name that already exists, so each try takes a new one; after eight failures
    // of whatever kind the write gives up.
    for (int attempt = 0; attempt < 8 && !file.isValid(); ++attempt) {
        part = QByteArray::fromStdString(temporaryFile::nameFor(partPrefix));
        file = FileDescriptor(::openat(folder.get(), part.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    }
    struct stat mine {};
    if (!file.isValid() || ::fstat(file.get(), &mine) != 0)
        return false;
    temporaryFile::removeLeftovers(folder.get(), partPrefix, MaximumEntriesLooked, mine.st_uid);
    const qint64 total = head->size() + document.body.size();
    struct stat written {};
    // A write cut short by a full disk or a size limit is not always
    // reported, so the size on disk decides.
    const bool whole = writeAll(file.get(), std::string_view(head->constData(), size_t(head->size())))
        && writeAll(file.get(), std::string_view(document.body.constData(), size_t(document.body.size())),
                    off_t(head->size()))
        && ::fsync(file.get()) == 0
        && ::fstat(file.get(), &written) == 0 && written.st_size == total;
    // A missing entry is free to take, but any other fstatat error counts as not ours, since
    // nothing is then known about what stands there.
    struct stat old {};
    const bool oursToReplace = ::fstatat(folder.get(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0
        ? errno == ENOENT
        : isOwnRegularFile(old);
    // The rename comes last, after the data is synced and its size confirmed, so an incomplete
    // part never takes the final name. On failure the part is removed and an earlier copy stays as
    // it was.
    if (!whole || !oursToReplace || ::renameat(folder.get(), part.constData(), folder.get(), name.constData()) != 0) {
        ::unlinkat(folder.get(), part.constData(), 0);
        return false;
    }
    return true;
}
