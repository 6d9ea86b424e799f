#include "DocumentText.h"

#include "PictureDecoder.h"
#include "ReadableText.h"

#include <QStringDecoder>

namespace DocumentText {
namespace {

// Only the start of a text document is decoded; ReadableText shows less
// than this anyway, and HTML markup before its text rarely runs longer.
constexpr qsizetype MaximumDecodedText = 256 * 1024;

QByteArray mediaType(const QByteArray& contentType)
{
    return contentType.split(';').constFirst().trimmed().toLower();
}

QByteArray charsetOf(const QByteArray& contentType)
{
    const QByteArrayList parameters = contentType.split(';');
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = parameters.at(i).trimmed();
        if (parameter.toLower().startsWith("charset="))
            return parameter.mid(8).trimmed().replace('"', QByteArray());
    }
    return {};
}

QString decodeText(const QByteArray& wholeBody, const QByteArray& contentType, bool html)
{
    // A multi-byte sequence cut at the end stays in the decoder's state
    // rather than counting as an error.
    const QByteArrayView body = QByteArrayView(wholeBody).first(qMin(wholeBody.size(), MaximumDecodedText));
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    if (html) {
        if (const auto encoding = QStringConverter::encodingForHtml(body))
            return QStringDecoder(*encoding).decode(body);
    }
    // Undeclared: UTF-8 when the bytes are valid UTF-8, else the older
    // single-byte encoding such pages usually are.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QString::fromLatin1(body.data(), body.size()) : text;
}

bool isHtml(const QByteArray& type)
{
    return type == "text/html" || type == "application/xhtml+xml";
}

} // namespace

Kind kindOf(const QByteArray& contentType, const QByteArray& body)
{
    const QByteArray type = mediaType(contentType);
    // The picture page tells the format from the bytes and refuses what it does not show.
    const bool untyped = type.isEmpty() || type == "application/octet-stream";
    if (type.startsWith("image/") || (untyped && PictureDecoder::formatOf(body) != PictureDecoder::Format::Unsupported))
        return Kind::Picture;
    if (isHtml(type) || type.startsWith("text/"))
        return Kind::Text;
    return Kind::Other;
}

QString readable(const QByteArray& contentType, const QByteArray& body)
{
    const bool html = isHtml(mediaType(contentType));
    const QString text = decodeText(body, contentType, html);
    return html ? ReadableText::fromHtml(text) : ReadableText::fromPlainText(text);
}

} // namespace DocumentText
