// Feeds the picture view's readers of outside data arbitrary bytes: the text
// and HTML reader, the rebuilding of a picture before it is decoded and the
// reader of cache files. Beyond what the sanitizers catch it checks the
// limits each one promises.

#include "PictureDecoder.h"
#include "ReadableText.h"
#include "WebBrowserCache.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkReadable(const QString& text)
{
    check(text.size() <= ReadableText::MaximumCharacters);
    check(text.count(u'\n') < ReadableText::MaximumLines);
    for (const QStringView line : QStringView(text).split(u'\n'))
        check(line.size() <= ReadableText::MaximumLineLength + 1); // the ellipsis may follow a full line
}

// What reaches the decoder is never more than was sent, stays within the
// limits, and is already in the shape the rebuilding makes: a second pass
// changes nothing.
void checkSanitised(const QByteArray& picture)
{
    const PictureDecoder::Sanitised once = PictureDecoder::sanitise(picture);
    if (once.failure != PictureDecoder::Failure::None) {
        check(once.bytes.isEmpty());
        return;
    }
    check(once.bytes.size() <= picture.size());
    check(once.size.isValid());
    check(qint64(once.size.width()) * once.size.height() <= PictureDecoder::MaximumPixels);
    check(once.frames >= 1 && once.frames <= PictureDecoder::MaximumFrames);
    check(qint64(once.frames) * once.size.width() * once.size.height() <= PictureDecoder::MaximumTotalPixels);
    const PictureDecoder::Sanitised twice = PictureDecoder::sanitise(once.bytes);
    check(twice.failure == PictureDecoder::Failure::None);
    check(twice.bytes == once.bytes);
    check(twice.size == once.size && twice.frames == once.frames);
}

// A cache file read back is one the writer could have written: writing what
// was read gives a file that reads the same.
void checkCacheFile(const QByteArray& file)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:8710/Bilder/anzeige.gif"));
    qint64 bodyOffset = 0;
    const std::optional<WebDocument> read = WebBrowserCache::parseHead(url, file, file.size(), &bodyOffset);
    if (!read)
        return;
    check(bodyOffset <= WebBrowserCache::MaximumHeadSize);
    WebDocument document = *read;
    document.body = file.mid(bodyOffset);
    const std::optional<QByteArray> head = WebBrowserCache::headOf(document);
    check(head.has_value() && head->size() <= WebBrowserCache::MaximumHeadSize);
    const QByteArray written = *head + document.body;
    const std::optional<WebDocument> again = WebBrowserCache::parseHead(url, written, written.size(), &bodyOffset);
    check(again.has_value());
    check(again->contentType == read->contentType && again->etag == read->etag
          && again->lastModified == read->lastModified && again->picture == read->picture);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0:
        checkReadable(ReadableText::fromHtml(QString::fromLatin1(bytes)));
        break;
    case 1:
        checkReadable(ReadableText::fromPlainText(QString::fromUtf8(bytes)));
        break;
    case 2: {
        static const QByteArray signatures[] = {QByteArray("GIF89a"), QByteArray("\x89PNG\r\n\x1a\n", 8),
                                                QByteArray("\xff\xd8\xff", 3), QByteArray()};
        checkSanitised(signatures[(data[0] >> 3) & 3] + bytes);
        break;
    }
    default:
        checkCacheFile(bytes);
        break;
    }
    return 0;
}
