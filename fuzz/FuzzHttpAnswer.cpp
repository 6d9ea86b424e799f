// Sends arbitrary bytes as a server's whole answer to the view's HTTP client
// over a loopback connection, then closes it. Beyond what the sanitizers
// catch it checks what the client promises: it ends every request once the
// server has closed, keeps no more header bytes than allowed, and never hands
// out more body than was sent.

#include "HttpGet.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A request that has not ended this long after the server closed hangs.
constexpr int HangMs = 2000;
// Read as the view reads: a bounded piece per pass.
constexpr qsizetype ReadStep = 64 * 1024;

struct Harness {
    int argc = 1;
    char name[16] = "fuzz_http";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTcpServer server;
    QByteArray answer;

    Harness()
    {
        check(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                QObject::connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
                peer->write(answer);
                peer->disconnectFromHost();
            }
        });
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    harness.answer = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));

    HttpGet get;
    QEventLoop loop;
    qsizetype bodyBytes = 0;
    auto readOn = [&] {
        for (int pass = 0; get.state() == HttpGet::State::ReadingBody && pass <= qsizetype(size) / ReadStep + 2; ++pass) {
            bodyBytes += get.readBody(ReadStep).size();
            if (!get.stoppedAtLimit())
                break;
        }
        if (get.state() == HttpGet::State::Complete || get.state() == HttpGet::State::Failed)
            loop.quit();
    };
    QObject::connect(&get, &HttpGet::progressed, &loop, readOn);
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    hang.start(HangMs);
    get.start(QUrl(QStringLiteral("http://127.0.0.1:%1/Bilder/anzeige.gif").arg(harness.server.serverPort())), {});
    check(loop.exec() == 0);

    qsizetype headerBytes = 0;
    for (const auto& [name, value] : get.headers())
        headerBytes += name.size() + value.size();
    check(headerBytes <= HttpGet::MaximumHeaderBytes);
    check(bodyBytes <= qsizetype(size));
    if (get.state() == HttpGet::State::Complete)
        check(get.status() >= 100 && get.status() <= 999);
    return 0;
}
