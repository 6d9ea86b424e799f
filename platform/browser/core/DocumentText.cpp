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

// Pages that say Latin-1 or ASCII are in practice windows-1252, which only
// adds characters ("„“€") where Latin-1 has unused control codes.
QStringDecoder decoderNamed(const QByteArray& name)
{
    const QByteArray lower = name.toLower();
    for (const char* alias : {"iso-8859-1", "latin1", "us-ascii", "ascii"}) {
        if (lower == alias)
            return QStringDecoder("windows-1252");
    }
    return QStringDecoder(name.constData());
}

// The declaration in an HTML page's <meta>, or an invalid decoder. Qt names
// UTF-8 both for a page that declares it and for one that declares nothing,
// so such a page is read as undeclared, which gives the same text for UTF-8.
QStringDecoder declaredInHtml(QByteArrayView body)
{
    const QStringDecoder declared = QStringDecoder::decoderForHtml(body);
    const QByteArray name = declared.name();
    if (!declared.isValid() || name == "UTF-8")
        return QStringDecoder();
    return decoderNamed(name);
}

QString decodeText(const QByteArray& wholeBody, const QByteArray& contentType, bool html)
{
    // A multi-byte sequence cut at the end stays in the decoder's state
    // rather than counting as an error.
    const QByteArrayView body = QByteArrayView(wholeBody).first(qMin(wholeBody.size(), MaximumDecodedText));
    // A byte-order mark outranks any declaration: it is never there by chance.
    if (const auto marked = QStringConverter::encodingForData(body))
        return QStringDecoder(*marked).decode(body);
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder = decoderNamed(charset);
        if (decoder.isValid())
            return decoder.decode(body);
    }
    if (html) {
        QStringDecoder decoder = declaredInHtml(body);
        if (decoder.isValid())
            return decoder.decode(body);
    }
    // Undeclared: UTF-8 when the bytes are valid UTF-8, else the older
    // single-byte encoding such pages usually are.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(body);
    return utf8.hasError() ? QStringDecoder("windows-1252").decode(body) : text;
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
