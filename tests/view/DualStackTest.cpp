// A name with an IPv6 and an IPv4 address where the IPv6 route silently
// drops packets, as on many home and hotel networks: the picture still comes,
// within the limit for the connection and the headers, which alone would end
// a client that waited for IPv6. Needs root for a network of its own; CI
// runs as root, so there a missing network fails instead of skipping.

#include "LoaderSupport.h"
#include "NginxServer.h"
#include "PrivateNetworkTest.h"
#include "PrivateXdgHome.h"
#include "WebBrowser.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

class DualStackTest : public QObject {
    Q_OBJECT
public:
    DualStackTest(bool entered, const QString& why)
        : m_entered(entered)
        , m_why(why)
    {
    }

private slots:
    void deadIpv6RouteFallsBackToIpv4()
    {
        REQUIRE_PRIVATE_NETWORK(m_entered, m_why);
        qRegisterMetaType<PageResult>();
        QTemporaryDir site;
        QVERIFY(QFile::copy(QStringLiteral(DEMO_PICTURE), site.filePath(QStringLiteral("anzeige.gif"))));
        NginxServer nginx(site.path());
        if (!nginx.isInstalled())
            QSKIP(qPrintable(nginx.error()));
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        QString why;
        QVERIFY2(PrivateNetwork::dropIpv6Loopback(nginx.port(), &why), qPrintable(why));

        PrivateXdgHome home;
        WebBrowserLoader loader;
        PageRequest request;
        request.url = nginx.url(QStringLiteral("/anzeige.gif"), QString::fromLatin1(PrivateNetwork::dualStackName));
        // Well above the fraction of a second the fallback takes, well below
        // the half minute a client that waits for IPv6 to time out needs.
        request.limits = {3000, 3000, 3000};
        const PageResult result = loadOnce(loader, request);
        QVERIFY2(!result.failed(), qPrintable(WebBrowser::failureText(result)));
        QCOMPARE(result.kind, PageResult::Kind::Picture);
    }

private:
    bool m_entered;
    QString m_why;
};

int main(int argc, char** argv)
{
    return PrivateNetwork::runTest<DualStackTest>(argc, argv);
}

#include "DualStackTest.moc"
