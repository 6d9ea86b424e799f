#include "WebBrowser.h"

#include "Exception.h"
#include "PicturePage.h"
#include "ReadableText.h"
#include "TextPage.h"
#include "WebBrowserLoader.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QRegion>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTimer>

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

QUrl loadableUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw Exception(WebBrowser::tr("Keine Adresse angegeben"));
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw Exception(WebBrowser::tr("Ungültige Adresse: %1").arg(trimmed));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        throw Exception(WebBrowser::tr("Adressen mit \"%1:\" werden nicht unterstützt").arg(url.scheme()));
    if (url.host().isEmpty())
        throw Exception(WebBrowser::tr("Ungültige Adresse: %1").arg(trimmed));
    return url;
}

// A load that takes longer than this shows that it is running; a quick one
// goes straight to its page without a flash in between.
constexpr int LoadingSignDelayMs = 50;

} // namespace

WebBrowser::WebBrowser(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

WebBrowser::~WebBrowser() = default;

void WebBrowser::setVisibleProperty(bool visible)
{
    m_visibleProperty = visible;
}

void WebBrowser::setOffline(bool offline)
{
    m_offline = offline;
}

bool WebBrowser::isOffline() const
{
    return m_offline;
}

void WebBrowser::navigate(const QString& url)
{
    const QUrl address = loadableUrl(url);
    dropPicture();
    if (!m_loadingSign) {
        m_loadingSign = new QTimer(this);
        m_loadingSign->setSingleShot(true);
        connect(m_loadingSign, &QTimer::timeout, this, &WebBrowser::showLoadingSign);
    }
    m_loadingSign->start(LoadingSignDelayMs);
    setAccessibleDescription(loadingText());
    loader()->load(address, m_offline, m_limits);
}

QString WebBrowser::displayedText() const
{
    if (!m_currentPage || m_currentPage != m_textView)
        return {};
    return m_textView->toPlainText().remove(QChar(0x200b));
}

QRect WebBrowser::opening() const
{
    const QWidget* parent = parentWidget();
    if (!parent || isWindow())
        return rect();
    // Siblings after this one in the parent's list are stacked above it.
    QRegion open(geometry());
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(this) + 1; i > 0 && i < siblings.size(); ++i) {
        const auto* sibling = qobject_cast<const QWidget*>(siblings.at(i));
        if (sibling && !sibling->isWindow() && !sibling->isHidden())
            open -= sibling->geometry();
    }
    QRect largest;
    for (const QRect& part : open) {
        if (qint64(part.width()) * part.height() > qint64(largest.width()) * largest.height())
            largest = part;
    }
    return largest.isEmpty() ? rect() : largest.translated(-pos());
}

void WebBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutPages();
}

void WebBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layOutPages();
}

void WebBrowser::layOutPages()
{
    // Pictures keep the whole area, as a page would; text is for reading and
    // goes where nothing covers it.
    if (m_picturePage)
        m_picturePage->setGeometry(rect());
    if (m_textView)
        m_textView->setGeometry(opening());
}

void WebBrowser::keyPressEvent(QKeyEvent* event)
{
    // The pages take no focus of their own, so the view stays one stop in
    // the tab chain; the keys that scroll are handed to the page shown.
    if (m_currentPage) {
        event->ignore();
        QCoreApplication::sendEvent(m_currentPage, event);
        if (event->isAccepted())
            return;
    }
    QWidget::keyPressEvent(event);
}

WebBrowserLoader* WebBrowser::loader()
{
    if (!m_loader) {
        m_loader = new WebBrowserLoader(this);
        connect(m_loader, &WebBrowserLoader::finished, this, &WebBrowser::showDocument);
    }
    return m_loader;
}

void WebBrowser::showLoadingSign()
{
    showText(QStringLiteral("<p>%1</p>").arg(loadingText().toHtmlEscaped()), true);
    setToolTip(QString());
}

void WebBrowser::showDocument(const WebBrowserDocument& document)
{
    if (document.notAvailableOffline) {
        showMessage(tr("Diese Seite ist offline nicht verfügbar."), tr("Es gibt keine gespeicherte Kopie davon."));
        return;
    }
    if (document.failed()) {
        showFailure(document.failure);
        return;
    }
    const QByteArray type = mediaType(document.contentType);
    // The picture page tells the format from the bytes and refuses what it does not show.
    const bool untyped = type.isEmpty() || type == "application/octet-stream";
    if (type.startsWith("image/") || (untyped && PictureDecoder::formatOf(document.body) != PictureDecoder::Format::Unsupported)) {
        showPicture(document);
        return;
    }
    if (type == "text/html" || type == "application/xhtml+xml")
        showText(ReadableText::fromHtml(decodeText(document.body, document.contentType, true)), false);
    else if (type.startsWith("text/"))
        showText(ReadableText::fromPlainText(decodeText(document.body, document.contentType, false)), false);
    else {
        showFailure(tr("Dieser Inhalt kann hier nicht dargestellt werden."));
        return;
    }
    m_loader->store(document);
    finishDocument(displayedText().left(200), QString());
}

// The picture is decoded off the GUI thread before it is shown; only a
// picture on screen goes into the cache, and a failed one leaves the cached
// copy as it was.
void WebBrowser::showPicture(const WebBrowserDocument& document)
{
    m_pendingPicture = document;
    picturePage()->showPicture(document.body);
}

PicturePage* WebBrowser::picturePage()
{
    if (!m_picturePage) {
        m_picturePage = new PicturePage(this);
        m_picturePage->hide();
        m_picturePage->setGeometry(rect());
        connect(m_picturePage, &PicturePage::shown, this, &WebBrowser::pictureShown);
        connect(m_picturePage, &PicturePage::failed, this, &WebBrowser::pictureFailed);
    }
    return m_picturePage;
}

void WebBrowser::pictureShown()
{
    if (!m_pendingPicture)
        return;
    const WebBrowserDocument document = *std::exchange(m_pendingPicture, std::nullopt);
    showPage(m_picturePage);
    m_loader->store(document);
    const QString fetched = QLocale(QLocale::German).toString(document.fetched.toLocalTime(), QStringLiteral("dd.MM.yyyy, HH:mm"));
    const QString when = document.fromCache ? tr("Stand: %1 – aus dem Zwischenspeicher").arg(fetched)
                                            : tr("Stand: %1").arg(fetched);
    finishDocument(when, when);
}

void WebBrowser::pictureFailed(const QString& reason)
{
    if (!m_pendingPicture)
        return;
    m_pendingPicture.reset();
    showFailure(reason);
}

// A decode still running belongs to a load that is over.
void WebBrowser::dropPicture()
{
    if (!m_pendingPicture)
        return;
    m_pendingPicture.reset();
    m_picturePage->clear();
}

// ourOwn: a page of the view's own, short rich text whose lines break only
// between words; a server's text is plain and may break anywhere.
void WebBrowser::showText(const QString& text, bool ourOwn)
{
    if (!m_textView)
        m_textView = new TextPage(this);
    m_textView->setGeometry(opening());
    m_textView->setWordWrapMode(ourOwn ? QTextOption::WordWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (ourOwn)
        m_textView->setHtml(text);
    else
        m_textView->setPlainText(text);
    showPage(m_textView);
}

// Our own short texts only: anything from a server goes through
// ReadableText and is shown as plain text.
void WebBrowser::showMessage(const QString& title, const QString& detail)
{
    // Lines break only between words; a server's name ("127.0.0.1:8710",
    // "campaign.example.org") may also break after a dot or colon inside it.
    static const QRegularExpression insideName(QStringLiteral("([.:])(?=\\S)"));
    const QString breakable = detail.toHtmlEscaped().replace(insideName, QStringLiteral("\\1\u200b"));
    showText(QStringLiteral("<p><b>%1</b></p><p>%2</p>").arg(title.toHtmlEscaped(), breakable), true);
    finishDocument(title + QLatin1Char(' ') + detail, QString());
}

void WebBrowser::showFailure(const QString& reason)
{
    showMessage(tr("Die Seite kann nicht angezeigt werden."), reason);
}

QString WebBrowser::loadingText()
{
    return tr("Wird geladen …");
}

void WebBrowser::showPage(QWidget* page)
{
    m_currentPage = page;
    for (QWidget* other : {static_cast<QWidget*>(m_picturePage), static_cast<QWidget*>(m_textView)}) {
        if (other && other != page)
            other->hide();
    }
    page->show();
    if (page != m_textView && m_textView)
        m_textView->clear();
    // A picture no longer shown costs neither memory nor animation steps.
    if (page != m_picturePage && m_picturePage && !m_pendingPicture)
        m_picturePage->clear();
}

// A document or error page is up: the loading sign is no longer due.
void WebBrowser::finishDocument(const QString& description, const QString& toolTip)
{
    if (m_loadingSign)
        m_loadingSign->stop();
    setAccessibleDescription(description);
    setToolTip(toolTip);
    emit documentShown();
}
