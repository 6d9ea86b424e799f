// Every failure the view can show, as the exact German text the user reads:
// each class of HTTP status, each verdict on a certificate, each way a proxy
// or a name lookup fails, and a view without its HTTP module.

#include "LoadFailureText.h"

#include <QTest>

Q_DECLARE_METATYPE(PageResult::Failure)
Q_DECLARE_METATYPE(HttpAnswer::TlsProblem)

using Failure = PageResult::Failure;
using Tls = HttpAnswer::TlsProblem;

class FailureTextTest : public QObject {
    Q_OBJECT

private slots:
    void eachFailure_data();
    void eachFailure();
    void noFailureGoesUntold();
};

void FailureTextTest::eachFailure_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<Tls>("tls");
    QTest::addColumn<QString>("shown");
    const auto row = [](const char* name, Failure failure, int status, Tls tls, const char* shown) {
        QTest::newRow(name) << failure << status << tls << QString::fromUtf8(shown);
    };
    row("module missing", Failure::NoHttp, 0, Tls::None, "Die Anwendung ist nicht vollständig installiert.");
    row("4xx", Failure::ServerError, 404, Tls::None, "Der Server www.example.org:8080 meldet den Fehler 404.");
    row("5xx", Failure::ServerError, 503, Tls::None, "Der Server www.example.org:8080 meldet den Fehler 503.");
    row("1xx or other 2xx", Failure::InvalidAnswer, 101, Tls::None, "Der Server www.example.org:8080 hat eine ungültige Antwort gesendet.");
    row("204 empty", Failure::NoContent, 204, Tls::None, "Der Server www.example.org:8080 hat keinen Inhalt gesendet.");
    row("206 part", Failure::PartialContent, 206, Tls::None, "Der Server www.example.org:8080 hat nur einen Teil gesendet.");
    row("3xx loop", Failure::TooManyRedirects, 0, Tls::None, "Der Server www.example.org:8080 leitet zu oft um.");
    row("3xx to http", Failure::InsecureRedirect, 0, Tls::None, "Der Server www.example.org:8080 leitet auf eine unsichere Adresse um.");
    row("3xx elsewhere", Failure::UnloadableRedirect, 0, Tls::None,
        "Der Server www.example.org:8080 leitet auf eine Adresse um, die hier nicht geladen werden kann.");
    row("refused", Failure::Unreachable, 0, Tls::None, "Der Server www.example.org:8080 ist nicht erreichbar.");
    row("silent", Failure::NotAnswering, 0, Tls::None, "Der Server www.example.org:8080 antwortet nicht.");
    row("cut off", Failure::Interrupted, 200, Tls::None, "Der Server www.example.org:8080 hat die Antwort nicht zu Ende gesendet.");
    row("too large", Failure::TooLarge, 200, Tls::None, "Die Seite ist zu groß.");
    row("unknown encoding", Failure::UnknownEncoding, 200, Tls::None, "Die Seite ist so gepackt, dass sie hier nicht gelesen werden kann.");
    row("tls expired", Failure::SecureConnection, 0, Tls::Expired, "Das Zertifikat des Servers www.example.org:8080 ist abgelaufen.");
    row("tls untrusted", Failure::SecureConnection, 0, Tls::Untrusted, "Dem Zertifikat des Servers www.example.org:8080 wird nicht vertraut.");
    row("tls other name", Failure::SecureConnection, 0, Tls::WrongName, "Das Zertifikat gilt nicht für den Server www.example.org:8080.");
    row("tls other", Failure::SecureConnection, 0, Tls::Other, "Die sichere Verbindung zum Server www.example.org:8080 kam nicht zustande.");
    row("name unknown", Failure::NameNotFound, 0, Tls::None, "Der Server www.example.org:8080 wurde nicht gefunden.");
    row("resolver silent", Failure::NameNotAnswering, 0, Tls::None,
        "Die Adresse des Servers www.example.org:8080 konnte nicht ermittelt werden.");
    row("proxy name unknown", Failure::ProxyNameUnknown, 0, Tls::None, "Der Proxy proxy.firma.test:3128 wurde nicht gefunden.");
    row("proxy refused", Failure::ProxyUnreachable, 0, Tls::None, "Der Proxy proxy.firma.test:3128 ist nicht erreichbar.");
    row("proxy silent", Failure::ProxyNotAnswering, 0, Tls::None, "Der Proxy proxy.firma.test:3128 antwortet nicht.");
    row("proxy login wanted", Failure::ProxyLoginWanted, 407, Tls::None, "Der Proxy proxy.firma.test:3128 verlangt eine Anmeldung.");
    row("proxy login refused", Failure::ProxyLoginRefused, 407, Tls::None, "Der Proxy proxy.firma.test:3128 hat die Anmeldung abgelehnt.");
    row("proxy tunnel refused", Failure::ProxyRefused, 403, Tls::None, "Der Proxy proxy.firma.test:3128 meldet den Fehler 403.");
    row("socks refused", Failure::ProxyRefused, 0, Tls::None, "Der Proxy proxy.firma.test:3128 lehnt die Verbindung ab.");
    row("desktop settings silent", Failure::ProxySettingsNotAnswering, 0, Tls::None,
        "Die Proxy-Einstellungen des Systems konnten nicht gelesen werden.");
}

void FailureTextTest::eachFailure()
{
    QFETCH(Failure, failure);
    QFETCH(int, status);
    QFETCH(Tls, tls);
    QFETCH(QString, shown);
    PageResult result;
    result.failure = failure;
    result.status = status;
    result.tlsProblem = tls;
    result.server = QStringLiteral("www.example.org:8080");
    result.proxy = QStringLiteral("proxy.firma.test:3128");
    QCOMPARE(loadFailureText(result), shown);
}

// A failure added later without a text would show an empty page.
void FailureTextTest::noFailureGoesUntold()
{
    for (int value = int(Failure::NoHttp); value <= int(Failure::ProxySettingsNotAnswering); ++value) {
        PageResult result;
        result.failure = Failure(value);
        QVERIFY2(!loadFailureText(result).isEmpty(), qPrintable(QString::number(value)));
    }
}

QTEST_GUILESS_MAIN(FailureTextTest)
#include "FailureTextTest.moc"
