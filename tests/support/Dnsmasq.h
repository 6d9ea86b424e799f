#pragma once

#include "ServerProcess.h"

#include <QStringList>

// dnsmasq as the resolver of a private network (PrivateNetwork::enter()
// first): it answers for the names given, NXDOMAIN for every other name
// under .test, and nothing else. becomeResolver() makes it the system's
// resolver for this process; dropQuestions() makes questions vanish on
// their way to it, as a broken home router or a dead resolver does.
class Dnsmasq : public ServerProcess {
public:
    // "name,address[,address]" as dnsmasq's --host-record takes them.
    explicit Dnsmasq(const QStringList& hostRecords);

    // A resolv.conf of the process's own naming 127.0.0.1, and port 53
    // there led to this server's port (nftables). After start().
    bool becomeResolver(QString* why);

    enum class Dropped { Nothing, AaaaQuestionsFor, Everything };
    // AaaaQuestionsFor drops the AAAA questions for that one name, A ones
    // still answered; Everything leaves every question unanswered.
    bool dropQuestions(Dropped dropped, const QByteArray& name, QString* why);

protected:
    bool prepare(quint16 port, QStringList& arguments) override;

private:
    QStringList m_hostRecords;
};
