/*
 * Gives the calling process a network and a mount table of its own, so that firewall rules and a
 * replaced hosts file leave the machine's own untouched. `enter()` must succeed first: it leaves
 * the shared namespaces, then raises the loopback device and covers /etc/hosts. Rules added later
 * go through an nft child process, which inherits the new network. Each step reports failure by
 * returning false with a reason in `*why`.
 */
#include "PrivateNetwork.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PrivateNetwork {

namespace {

// Reads errno, so call it straight after the failing call, before anything can overwrite it.
QString failed(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// A new network namespace has its loopback device down.
bool bringLoopbackUp(QString* why)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first and IFF_UP is added to them, so the device keeps its others.
    const bool up = socket >= 0 && ::ioctl(socket, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, ::ioctl(socket, SIOCSIFFLAGS, &request) == 0);
    if (!up)
        *why = failed("bringing the loopback device up");
    if (socket >= 0)
        ::close(socket);
    return up;
}

// Binds a hosts file of our own over /etc/hosts, seen by this process only.
bool replaceHostsFile(QString* why)
{
    // Where the root mount is shared, the bind mount below would otherwise spread to the rest of
    // the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = failed("making the mounts private");
        return false;
    }
    // The bind mount keeps the file's contents after the file is removed.
    QTemporaryFile hosts;
    const QByteArray contents = QByteArray("::1 localhost ") + dualStackName + "\n127.0.0.1 localhost " + dualStackName + '\n';
    // QTemporaryFile creates its file for the owner alone; processes of other users must be able
    // to read the hosts file too.
    if (!hosts.open() || hosts.write(contents) != contents.size() || !hosts.flush()
        || !hosts.setPermissions(hosts.permissions() | QFile::ReadGroup | QFile::ReadOther)) {
        *why = QStringLiteral("no temporary hosts file: ") + hosts.errorString();
        return false;
    }
    if (::mount(QFile::encodeName(hosts.fileName()).constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        *why = failed("binding a hosts file over /etc/hosts");
        return false;
    }
    return true;
}

} // namespace

bool enter(QString* why)
{
    if (::geteuid() != 0) {
        *why = QStringLiteral("a network namespace of the test's own needs root");
        return false;
    }
    // Acts on the calling thread and what it starts later; threads already running stay in the old
    // network.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        *why = failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
        return false;
    }
    return bringLoopbackUp(why) && replaceHostsFile(why);
}

bool addFirewallRules(const QByteArray& rules, QString* why)
{
    const QString nft = QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (nft.isEmpty()) {
        *why = QStringLiteral("nft is not installed (Debian package nftables)");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // nft reads the rules from standard input and applies them as one transaction: all or none.
    process.start(nft, {QStringLiteral("-f"), QStringLiteral("-")});
    process.write(rules);
    // nft waits for the end of its input before it acts.
    process.closeWriteChannel();
    // A guard against a hang only: nft takes milliseconds.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    process.kill();
    process.waitForFinished();
    *why = QStringLiteral("nft refused the rules: ") + QString::fromLocal8Bit(process.readAll().left(4096)).trimmed();
    return false;
}

// IPv4 connections to the same port don't match the rule. A second call with another port adds its
// rule beside the first.
bool dropIpv6Loopback(quint16 port, QString* why)
{
    return addFirewallRules("add table inet tallovex_test\n"
                            "add chain inet tallovex_test output { type filter hook output priority 0; }\n"
                            "add rule inet tallovex_test output ip6 daddr ::1 tcp dport "
                                + QByteArray::number(port) + " drop\n",
                            why);
}

} // namespace PrivateNetwork
