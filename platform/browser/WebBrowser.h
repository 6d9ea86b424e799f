#pragma once

#include "WebBrowserLoader.h"

#include <QWidget>

class FocusMark;
class PicturePage;
class QTextBrowser;
class QTimer;

// An embedded view that loads and shows one document by address (an image,
// HTML or plain text), with the usual HTTP cache and an offline mode that
// answers from that cache alone. Callers only tell it what to load; loading,
// caching, drawing and error pages are its own business. While a load runs
// the view says so; hovering a picture tells when it was fetched, and the
// accessible description carries the same as what is on screen.
class WebBrowser : public QWidget {
    Q_OBJECT
public:
    explicit WebBrowser(QWidget* parent = nullptr);
    ~WebBrowser() override;

    // The control's own "visible" flag; it does not hide or show the widget.
    void setVisibleProperty(bool visible);
    // Takes effect with the next navigate(); the current document stays.
    void setOffline(bool offline);
    bool isOffline() const;
    // Starts loading url, abandoning a load still running. Throws Exception
    // for an address the view cannot load at all.
    void navigate(const QString& url);

    // How long a transfer may stall before the load ends with an error page.
    void setTransferTimeout(int msecs) { m_limits.stallMs = msecs; }
    // How long the connection and the answer's headers may take.
    void setHeadersDeadline(int msecs) { m_limits.headersMs = msecs; }
    // How long a whole load may take, however steadily data trickles in.
    void setLoadDeadline(int msecs) { m_limits.loadMs = msecs; }
    // Certificates to trust instead of the system's, as PEM (for tests).
    void setTrustedCertificates(const QByteArray& pem) { m_trustedCertificates = pem; }
    // What the user reads about a load that failed.
    static QString failureText(const PageResult& result);
    // What the error page adds when the cache still holds a picture for the
    // address; empty when it holds none.
    static QString olderCopyText(const PageResult& result);
    // The text of the page on screen (a text document, the loading page or
    // an error page); empty while a picture or nothing is shown.
    QString displayedText() const;

signals:
    // A document or an error page has been put on screen.
    void documentShown();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    WebBrowserLoader* loader();
    // The part of the view that no sibling stacked above it covers, in the
    // view's own coordinates; text pages are laid out to it.
    QRect opening() const;
    void layOutPages();
    void showLoadingSign();
    void showResult(const PageResult& result);
    void showPicture(const PageResult& result);
    PicturePage* picturePage();
    void showText(const QString& text, bool ourOwn);
    void showMessage(const QString& title, const QString& detail);
    void showFailure(const PageResult& result);
    static QString loadingText();
    void showPage(QWidget* page);
    void finishDocument(const QString& description, const QString& toolTip);

    WebBrowserLoader* m_loader = nullptr;
    WebBrowserTimeLimits m_limits;
    bool m_offline = false;
    bool m_visibleProperty = false;
    QByteArray m_trustedCertificates;

    // Built on first use: a view that never loads costs no more than a plain widget.
    FocusMark* m_focusMark = nullptr;
    QTimer* m_loadingSign = nullptr;
    PicturePage* m_picturePage = nullptr;
    QTextBrowser* m_textView = nullptr;
    QWidget* m_currentPage = nullptr;
};
