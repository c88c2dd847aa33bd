#pragma once

#include "support/faultpop3server.h"

#include <QByteArray>
#include <QList>

#include <functional>

// A mailbox that FaultPop3Server serves as a plain RFC 1939 server without pipelining: message k of
// session s has the subject "Message <n>" and, with uniqueIds, the id "id-<n>", for
// n = idsOf(s)[k - 1]; each is 100 octets long, as LIST says. Sessions count from 0 in the order the server accepted them. Each command goes
// to the rule first; what the rule leaves (Handled::No) is answered as such a server would.
struct FaultMailbox
{
    // What a rule did with a command: left it, answered it, or ended the session.
    enum class Handled { No, Yes, EndSession };
    using Rule = std::function<Handled(FaultSession &session, const QByteArray &command, int sessionIndex)>;

    std::function<QList<int>(int sessionIndex)> idsOf = [](int) { return QList<int>{1, 2, 3}; };
    bool uniqueIds = true;
    std::function<void(FaultSession &session, int sessionIndex)> greeting = [](FaultSession &s, int) {
        s.send("+OK ready\r\n");
    };
    Rule rule;
};

FaultPop3Server::Script serveMailbox(FaultMailbox mailbox);
