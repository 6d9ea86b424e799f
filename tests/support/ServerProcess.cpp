#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>
#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString outputName = QStringLiteral("output.log");
constexpr qint64 outputWindow = 4096;

QString findProgram(const QString& name)
{
    if (QDir::isAbsolutePath(name))
        return QFileInfo(name).isExecutable() ? name : QString();
    const QString inPath = QStandardPaths::findExecutable(name);
    return inPath.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                            : inPath;
}

// A port free right now; it is released again, so the server can bind it.
quint16 reservePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(2000);
    socket.abort();
    return connected;
}

// Whether the listening socket on the port belongs to the process, so that a
// stranger who took the port before the server could bind it is not taken
// for the server.
bool listensOn(qint64 pid, quint16 port)
{
    const QByteArray proc = "/proc/" + QByteArray::number(pid) + '/';
    QSet<QByteArray> sockets;
    if (DIR* fds = ::opendir(proc + "fd")) {
        while (const dirent* fd = ::readdir(fds)) {
            char target[64];
            const ssize_t length = ::readlink(proc + "fd/" + fd->d_name, target, sizeof target);
            if (length > 0)
                sockets.insert(QByteArray(target, length));
        }
        ::closedir(fds);
    }
    QFile table(QString::fromLatin1(proc + "net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray localPort = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray listening = "0A";
    // Files in /proc tell no size, so atEnd() is no use: one bounded read.
    const QList<QByteArray> lines = table.read(1 << 20).split('\n');
    for (const QByteArray& line : lines) {
        // sl local_address rem_address st ... inode
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[1].endsWith(localPort) && fields[3] == listening
            && sockets.contains("socket:[" + fields[9] + ']'))
            return true;
    }
    return false;
}

} // namespace

ServerProcess::ServerProcess(const QString& program, const QString& package)
    : m_program(program)
    , m_programPath(findProgram(program))
{
    if (m_programPath.isEmpty())
        m_error = QStringLiteral("%1 is not installed (Debian package %2)").arg(program, package);
    m_process.setWorkingDirectory(m_folder.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    m_process.setProcessEnvironment(environment);
    // A group of its own, so stop() reaches whatever the server starts; and
    // the server dies with the test, should the test crash.
    m_process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start()
{
    stop();
    if (!isInstalled())
        return false;
    m_error.clear();
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder for %1: %2").arg(m_program, m_folder.errorString());
        return false;
    }
    m_process.setProgram(m_programPath);
    // A reserved port may be taken by another program before the server
    // binds it; then the next free one is tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const bool announces = !m_portAnnouncement.pattern().isEmpty();
        const quint16 port = announces ? 0 : reservePort();
        if (!announces && port == 0) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        const Outcome outcome = launch(port);
        if (outcome == Outcome::Listening)
            return true;
        stop();
        if (outcome == Outcome::Failed)
            return false;
        m_error = QStringLiteral("%1 found port %2 taken each time").arg(m_program).arg(port);
    }
    return false;
}

ServerProcess::Outcome ServerProcess::launch(quint16 port)
{
    QStringList arguments;
    if (!prepare(port, arguments)) {
        m_error = QStringLiteral("could not write the configuration of %1 in %2").arg(m_program, folder());
        return Outcome::Failed;
    }
    m_port = port;
    m_process.setArguments(arguments);
    m_process.setStandardOutputFile(filePath(outputName));
    m_process.start();
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("%1 did not start: %2").arg(m_programPath, m_process.errorString());
        return Outcome::Failed;
    }
    return waitUntilListening();
}

ServerProcess::Outcome ServerProcess::waitUntilListening()
{
    // Only a guard against a server that hangs: far above any start seen,
    // even on a busy machine.
    constexpr int limitSeconds = 60;
    const QDeadlineTimer deadline(limitSeconds * 1000);
    for (;;) {
        if (m_port == 0)
            m_port = m_portAnnouncement.match(QString::fromLocal8Bit(outputHead())).captured(1).toUShort();
        if (m_port != 0 && acceptsConnections(m_port) && listensOn(m_process.processId(), m_port))
            return Outcome::Listening;
        if (!isRunning()) {
            const QString said = output();
            if (said.contains(QLatin1String("Address already in use")))
                return Outcome::PortTaken;
            m_error = QStringLiteral("%1 ended before it listened:\n%2").arg(m_program, said);
            return Outcome::Failed;
        }
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("%1 did not listen within %2 s:\n%3").arg(m_program).arg(limitSeconds).arg(output());
            return Outcome::Failed;
        }
        // Returns at once when the server ends.
        m_process.waitForFinished(10);
    }
}

void ServerProcess::stop()
{
    if (!isRunning())
        return;
    const pid_t group = pid_t(m_process.processId());
    ::kill(-group, SIGTERM);
    // Each server ends on SIGTERM; the wait only guards against one that hangs.
    if (!m_process.waitForFinished(15000)) {
        ::kill(-group, SIGKILL);
        m_process.waitForFinished(-1);
    }
    // Whatever the server started and left behind.
    ::kill(-group, SIGKILL);
}

QUrl ServerProcess::url(const QString& path, const QString& host) const
{
    QUrl url;
    url.setScheme(scheme());
    url.setHost(host);
    url.setPort(m_port);
    url.setPath(path);
    return url;
}

QString ServerProcess::output() const
{
    QFile file(filePath(outputName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(qMax<qint64>(0, file.size() - outputWindow));
    return QString::fromLocal8Bit(file.read(outputWindow)).trimmed();
}

QByteArray ServerProcess::outputHead() const
{
    QFile file(filePath(outputName));
    return file.open(QIODevice::ReadOnly) ? file.read(outputWindow) : QByteArray();
}

bool ServerProcess::writeFile(const QString& name, const QByteArray& contents)
{
    QFile file(filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}
