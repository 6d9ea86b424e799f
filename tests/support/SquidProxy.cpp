#include "SquidProxy.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include <QUrl>

#include <crypt.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Debian's /etc/squid/squid.conf without its comments, less the port and
// the cache folder.
const QByteArray debianRules = R"(acl SSL_ports port 443
acl Safe_ports port 80
acl Safe_ports port 21
acl Safe_ports port 443
acl Safe_ports port 70
acl Safe_ports port 210
acl Safe_ports port 1025-65535
acl Safe_ports port 280
acl Safe_ports port 488
acl Safe_ports port 591
acl Safe_ports port 777
http_access deny !Safe_ports
http_access deny CONNECT !SSL_ports
http_access allow localhost manager
http_access deny manager
http_access allow localhost
http_access deny all
)";

// The user squid switches to when started as root, as Debian's build says.
const char* const squidUser = "proxy";

// Started as root, squid writes its logs as squidUser.
bool handFolderTo(const char* user, const QString& folder)
{
    const passwd* account = ::getpwnam(user);
    if (!account)
        return false;
    bool handed = ::chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid) == 0;
    QDirIterator files(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        handed = ::chown(QFile::encodeName(files.next()).constData(), account->pw_uid, account->pw_gid) == 0 && handed;
    return handed;
}

} // namespace

SquidProxy::SquidProxy(const QStringList& names)
    : ServerProcess(QStringLiteral("squid"), QStringLiteral("squid"))
    , m_names(names)
{
}

void SquidProxy::requireLogin(Login method, const QString& user, const QString& password, bool tunnelsOnly)
{
    m_login = method;
    m_user = user;
    m_password = password;
    m_tunnelsOnly = tunnelsOnly;
}

QString SquidProxy::proxyUrl(const QString& user, const QString& password) const
{
    if (user.isEmpty())
        return QStringLiteral("http://127.0.0.1:%1").arg(port());
    const auto encoded = [](const QString& part) { return QString::fromLatin1(QUrl::toPercentEncoding(part)); };
    // Joined, not arg()'d: the encoded parts hold "%" themselves.
    return QStringLiteral("http://") + encoded(user) + u':' + encoded(password) + QStringLiteral("@127.0.0.1:")
        + QString::number(port());
}

bool SquidProxy::prepare(quint16 port, QStringList& arguments)
{
    const auto path = [this](const char* name) { return filePath(QLatin1String(name)).toUtf8(); };
    QByteArray config = debianRules;
    for (quint16 tunnelPort : m_tunnelPorts)
        config.prepend("acl SSL_ports port " + QByteArray::number(tunnelPort) + '\n');
    QByteArray users;
    if (m_login != Login::None) {
        QByteArray helper;
        if (m_login == Login::Basic) {
            // basic_ncsa_auth takes MD5 crypt from an htpasswd file.
            crypt_data work {};
            const char* hash = ::crypt_r(m_password.toUtf8().constData(), "$1$tallovex$", &work);
            users = m_user.toUtf8() + ':' + QByteArray(hash ? hash : "") + '\n';
            helper = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + path("users") + "\n"
                     "auth_param basic realm Tallovex-Test\n";
        } else {
            // -c: the file holds user:realm:HA1, so a password may hold ':'.
            const QByteArray realm = m_user.toUtf8() + ":Tallovex-Test";
            const QByteArray digest = QCryptographicHash::hash(realm + ':' + m_password.toUtf8(), QCryptographicHash::Md5).toHex();
            users = realm + ':' + digest + '\n';
            helper = "auth_param digest program /usr/lib/squid/digest_file_auth -c " + path("users") + "\n"
                     "auth_param digest realm Tallovex-Test\n";
        }
        const QByteArray rule = m_tunnelsOnly ? "http_access deny CONNECT !login\n" : "http_access deny !login\n";
        config.replace("http_access allow localhost\n",
                       helper + "acl login proxy_auth REQUIRED\n" + rule + "http_access allow localhost\n");
    }
    config += "http_port 127.0.0.1:" + QByteArray::number(port) + "\n"
              "cache deny all\n"
              "cache_mem 8 MB\n"
              "hosts_file " + path("hosts") + "\n"
              // A name missing from the hosts file is asked nowhere else.
              "dns_nameservers 127.0.0.1\n"
              "pid_filename " + path("squid.pid") + "\n"
              "cache_log " + path("cache.log") + "\n"
              "access_log stdio:" + path("access.log") + "\n"
              "cache_store_log none\n"
              "netdb_filename none\n"
              "coredump_dir " + path(".") + "\n"
              "pinger_enable off\n"
              "shutdown_lifetime 0 seconds\n"
              "visible_hostname tallovex-proxy.test\n";
    const bool root = ::geteuid() == 0;
    if (root)
        config += QByteArray("cache_effective_user ") + squidUser + '\n';
    const QByteArray hosts = "127.0.0.1 " + m_names.join(QLatin1Char(' ')).toUtf8() + '\n';
    // -N: in the foreground, one process; -d 1: its log on standard error too.
    arguments = {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-f"),
                 filePath(QStringLiteral("squid.conf"))};
    return writeFile(QStringLiteral("squid.conf"), config) && writeFile(QStringLiteral("hosts"), hosts)
        && (m_login == Login::None || writeFile(QStringLiteral("users"), users))
        && (!root || handFolderTo(squidUser, folder()));
}
