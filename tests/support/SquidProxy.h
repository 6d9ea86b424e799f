#pragma once

#include "ServerProcess.h"

#include <QStringList>

// squid as a company's forward proxy: Debian's default access rules (only
// clients on this machine; CONNECT only to port 443), no cache. The given
// names lead to 127.0.0.1 through a hosts file of the proxy's own, so a
// client reaches them only through the proxy: it cannot resolve them itself.
class SquidProxy : public ServerProcess {
public:
    explicit SquidProxy(const QStringList& names = {QStringLiteral("campaign.test")});

    enum class Login { None, Basic, Digest };
    // Before start(): the proxy asks for a login (407) for every request, or
    // only for https tunnels (CONNECT), and knows this one user.
    void requireLogin(Login method, const QString& user, const QString& password, bool tunnelsOnly = false);
    // Before start(): tunnels to this port too, beside 443.
    void allowTunnelsTo(quint16 port) { m_tunnelPorts.append(port); }

    // http://127.0.0.1:<port>, for http_proxy and the like; with a login,
    // percent-encoded as a proxy address carries it.
    QString proxyUrl(const QString& user = {}, const QString& password = {}) const;

protected:
    bool prepare(quint16 port, QStringList& arguments) override;

private:
    QStringList m_names;
    Login m_login = Login::None;
    QString m_user;
    QString m_password;
    bool m_tunnelsOnly = false;
    QList<quint16> m_tunnelPorts;
};
