// Feeds the picture view's readers of outside data arbitrary bytes: the text
// and HTML reader, the picture decoder and the reader of cache files. Beyond
// what the sanitizers catch it checks the limits each one promises.

#include "PictureDecoder.h"
#include "ReadableText.h"
#include "WebBrowserCache.h"

#include <QList>

#include <chrono>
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

// A decode gives frames within the size limits or a failure and none, and
// stops within its budget, kept short so the fuzzer runs many inputs.
void checkDecoded(const QByteArray& picture)
{
    using namespace std::chrono_literals;
    const PictureDecoder::Picture decoded = PictureDecoder::decode(picture, nullptr, 100ms);
    check((decoded.failure == PictureDecoder::Failure::None) != decoded.frames.isEmpty());
    check(decoded.frames.size() <= PictureDecoder::MaximumFrames);
    qint64 total = 0;
    for (const PictureDecoder::Frame& frame : decoded.frames) {
        const qint64 pixels = qint64(frame.image.width()) * frame.image.height();
        check(pixels > 0 && pixels <= PictureDecoder::MaximumPixels);
        total += pixels;
    }
    check(total <= PictureDecoder::MaximumTotalPixels);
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
        checkDecoded(signatures[(data[0] >> 3) & 3] + bytes);
        break;
    }
    default:
        checkCacheFile(bytes);
        break;
    }
    return 0;
}
