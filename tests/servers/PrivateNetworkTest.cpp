#include "NginxServer.h"
#include "PrivateNetworkTest.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// Runs in a network of its own when root. CI runs as root, so there a
// missing namespace fails instead of skipping.
class PrivateNetworkTest : public QObject {
    Q_OBJECT
public:
    PrivateNetworkTest(bool entered, const QString& why)
        : m_entered(entered)
        , m_why(why)
    {
    }

private slots:
    void init()
    {
        REQUIRE_PRIVATE_NETWORK(m_entered, m_why);
    }

    void dualStackNameLeadsToIpv6First()
    {
        const QHostInfo info = QHostInfo::fromName(QString::fromLatin1(PrivateNetwork::dualStackName));
        QCOMPARE(info.addresses(), QList<QHostAddress>({QHostAddress::LocalHostIPv6, QHostAddress::LocalHost}));
    }

    // The dual-stack case as a client meets it: nginx on 127.0.0.1 answers,
    // while a connection to [::1] on the same port neither connects nor is
    // refused: it waits, as behind a route that drops packets.
    void droppedIpv6RouteLeavesConnectionsWaiting()
    {
        QTemporaryDir site;
        NginxServer nginx(site.path());
        if (!nginx.isInstalled())
            QSKIP(qPrintable(nginx.error()));
        QVERIFY2(nginx.start(), qPrintable(nginx.error()));
        QString why;
        QVERIFY2(PrivateNetwork::dropIpv6Loopback(nginx.port(), &why), qPrintable(why));

        QTcpSocket ipv4;
        ipv4.connectToHost(QHostAddress::LocalHost, nginx.port());
        QVERIFY2(ipv4.waitForConnected(30000), qPrintable(ipv4.errorString()));

        QTcpSocket ipv6;
        QSignalSpy connected(&ipv6, &QTcpSocket::connected);
        QSignalSpy failed(&ipv6, &QTcpSocket::errorOccurred);
        ipv6.connectToHost(QHostAddress::LocalHostIPv6, nginx.port());
        // Nothing may happen, so the test waits a while for anything that
        // does: a refusal comes at once without the rule, and within about a
        // second behind a rule that rejects rather than drops.
        QVERIFY(!connected.wait(3000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(ipv6.state(), QAbstractSocket::ConnectingState);
    }

private:
    bool m_entered;
    QString m_why;
};

int main(int argc, char** argv)
{
    return PrivateNetwork::runTest<PrivateNetworkTest>(argc, argv);
}

#include "PrivateNetworkTest.moc"
