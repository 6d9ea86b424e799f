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

    // http://127.0.0.1:<port>, for http_proxy and the like.
    QString proxyUrl() const;

protected:
    bool prepare(quint16 port, QStringList& arguments) override;

private:
    QStringList m_names;
};
