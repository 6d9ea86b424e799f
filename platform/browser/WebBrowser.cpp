#include "WebBrowser.h"

#include "LoadFailureText.h"

#include "Exception.h"
#include "FocusMark.h"
#include "PicturePage.h"
#include "TextPage.h"
#include "WebBrowserLoader.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QRegion>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTimer>

namespace {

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
// Long after the first paint, and well before anyone presses a button.
constexpr int PrepareDelayMs = 500;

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
    if (!m_loadingSign) {
        m_loadingSign = new QTimer(this);
        m_loadingSign->setSingleShot(true);
        connect(m_loadingSign, &QTimer::timeout, this, &WebBrowser::showLoadingSign);
    }
    m_loadingSign->start(LoadingSignDelayMs);
    setAccessibleDescription(loadingText());
    loader()->load({address.adjusted(QUrl::RemoveFragment), m_offline, m_limits, m_trustedCertificates});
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
    // A moment after the window is up, the loader gets ready in the
    // background, so the first press does not wait for the network code,
    // and the start does not either.
    if (!m_loader && !event->spontaneous())
        QTimer::singleShot(PrepareDelayMs, this, [this] { loader()->prepare(); });
}

void WebBrowser::layOutPages()
{
    // Pictures keep the whole area, as a page would; text is for reading and
    // goes where nothing covers it.
    if (m_picturePage)
        m_picturePage->setGeometry(rect());
    if (m_textView)
        m_textView->setGeometry(opening());
    if (m_focusMark)
        m_focusMark->setGeometry(opening());
}

void WebBrowser::focusInEvent(QFocusEvent* event)
{
    // From then on the mark follows the focus by itself.
    if (!m_focusMark) {
        m_focusMark = new FocusMark(this);
        m_focusMark->setGeometry(opening());
    }
    QWidget::focusInEvent(event);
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
        connect(m_loader, &WebBrowserLoader::finished, this, &WebBrowser::showResult);
    }
    return m_loader;
}

void WebBrowser::showLoadingSign()
{
    showText(QStringLiteral("<p>%1</p>").arg(loadingText().toHtmlEscaped()), true);
    setToolTip(QString());
}

void WebBrowser::showResult(const PageResult& result)
{
    if (result.failure == PageResult::Failure::NotAvailableOffline) {
        showMessage(tr("Diese Seite ist offline nicht verfügbar."), tr("Es gibt keine gespeicherte Kopie davon."));
        return;
    }
    if (result.failed()) {
        showFailure(result);
        return;
    }
    if (result.kind == PageResult::Kind::Picture) {
        showPicture(result);
        return;
    }
    showText(result.text, false);
    finishDocument(displayedText().left(200), QString());
}

QString WebBrowser::failureText(const PageResult& result)
{
    return loadFailureText(result);
}

QString WebBrowser::olderCopyText(const PageResult& result)
{
    if (!result.olderPicture.isValid())
        return {};
    const QString when = QLocale(QLocale::German).toString(result.olderPicture.toLocalTime(),
                                                           QStringLiteral("d. MMMM yyyy, HH:mm"));
    return tr("Eine ältere Fassung vom %1 Uhr ist noch gespeichert; „Offline“ zeigt sie.").arg(when);
}

void WebBrowser::showPicture(const PageResult& result)
{
    picturePage()->showPicture(result.picture);
    showPage(m_picturePage);
    const QString fetched = QLocale(QLocale::German).toString(result.document.fetched.toLocalTime(), QStringLiteral("dd.MM.yyyy, HH:mm"));
    const QString when = result.fromCache ? tr("Stand: %1 – aus dem Zwischenspeicher").arg(fetched)
                                            : tr("Stand: %1").arg(fetched);
    finishDocument(when, when);
}

PicturePage* WebBrowser::picturePage()
{
    if (!m_picturePage) {
        m_picturePage = new PicturePage(this);
        m_picturePage->hide();
        m_picturePage->setGeometry(rect());
    }
    return m_picturePage;
}

// ourOwn: a page of the view's own, short rich text; a server's text is plain.
void WebBrowser::showText(const QString& text, bool ourOwn)
{
    if (!m_textView)
        m_textView = new TextPage(this);
    m_textView->setGeometry(opening());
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
    // Lines break between words; a server's name ("127.0.0.1:8710",
    // "campaign.example.org") breaks after a dot or colon inside it first.
    static const QRegularExpression insideName(QStringLiteral("([.:])(?=\\S)"));
    const QString breakable = detail.toHtmlEscaped().replace(insideName, QStringLiteral("\\1\u200b"));
    showText(QStringLiteral("<p><b>%1</b></p><p>%2</p>").arg(title.toHtmlEscaped(), breakable), true);
    finishDocument(title + QLatin1Char(' ') + detail, QString());
}

// The picture still in the cache is named, not shown: it is not what the server has now.
void WebBrowser::showFailure(const PageResult& result)
{
    const QString older = olderCopyText(result);
    showMessage(tr("Die Seite kann nicht angezeigt werden."),
                older.isEmpty() ? failureText(result) : failureText(result) + QLatin1Char(' ') + older);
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
    if (page != m_picturePage && m_picturePage)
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
