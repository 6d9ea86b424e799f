#include "Dnsmasq.h"

#include "PrivateNetwork.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

Dnsmasq::Dnsmasq(const QStringList& hostRecords)
    : ServerProcess(QStringLiteral("dnsmasq"), QStringLiteral("dnsmasq-base"))
    , m_hostRecords(hostRecords)
{
}

bool Dnsmasq::prepare(quint16 port, QStringList& arguments)
{
    arguments = {QStringLiteral("--keep-in-foreground"), QStringLiteral("--no-hosts"), QStringLiteral("--no-resolv"),
                 QStringLiteral("--port=%1").arg(port), QStringLiteral("--listen-address=127.0.0.1"),
                 QStringLiteral("--bind-interfaces"), QStringLiteral("--local=/test/"),
                 QStringLiteral("--pid-file=") + filePath(QStringLiteral("dnsmasq.pid")),
                 QStringLiteral("--log-queries"), QStringLiteral("--log-facility=-"),
                 // Started as root it would switch to a user dnsmasq-base does not make.
                 QStringLiteral("--user=root"), QStringLiteral("--group=root")};
    for (const QString& record : m_hostRecords)
        arguments.append(QStringLiteral("--host-record=") + record);
    return true;
}

bool Dnsmasq::becomeResolver(QString* why)
{
    // The bind mount keeps the file's contents after the file is removed.
    QTemporaryFile resolvConf;
    const QByteArray contents = "nameserver 127.0.0.1\n";
    if (!resolvConf.open() || resolvConf.write(contents) != contents.size() || !resolvConf.flush()
        || !resolvConf.setPermissions(resolvConf.permissions() | QFile::ReadGroup | QFile::ReadOther)) {
        *why = QStringLiteral("no temporary resolv.conf: ") + resolvConf.errorString();
        return false;
    }
    if (::mount(QFile::encodeName(resolvConf.fileName()).constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        *why = QStringLiteral("binding a resolv.conf over /etc/resolv.conf: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray to = QByteArray::number(port());
    return PrivateNetwork::addFirewallRules("add table ip tallovex_dns\n"
                  "add chain ip tallovex_dns out { type nat hook output priority -100; }\n"
                  "add rule ip tallovex_dns out ip daddr 127.0.0.1 udp dport 53 redirect to :" + to + "\n"
                  "add rule ip tallovex_dns out ip daddr 127.0.0.1 tcp dport 53 redirect to :" + to + "\n",
                  why);
}

bool Dnsmasq::dropQuestions(Dropped dropped, const QByteArray& name, QString* why)
{
    // On arrival, after the redirect: a question dropped on its way out
    // would fail at once with EPERM instead of going unanswered.
    const QByteArray to = QByteArray::number(port());
    QByteArray rules = "table ip tallovex_dns_drop {}\ndelete table ip tallovex_dns_drop\n";
    if (dropped != Dropped::Nothing)
        rules += "add table ip tallovex_dns_drop\n"
                 "add chain ip tallovex_dns_drop in { type filter hook input priority 0; }\n";
    if (dropped == Dropped::AaaaQuestionsFor) {
        // The question's type follows the 8 bytes of UDP header, the 12 of
        // DNS header and the name, as labels with a length byte each and a
        // final zero: for one name, at a fixed place.
        const int bits = 8 * (8 + 12 + int(name.size()) + 2);
        rules += "add rule ip tallovex_dns_drop in udp dport " + to + " @th," + QByteArray::number(bits) + ",16 0x1c drop\n";
    } else if (dropped == Dropped::Everything) {
        rules += "add rule ip tallovex_dns_drop in udp dport " + to + " drop\n"
                 "add rule ip tallovex_dns_drop in tcp dport " + to + " drop\n";
    }
    return PrivateNetwork::addFirewallRules(rules, why);
}
