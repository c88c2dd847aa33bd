#pragma once

#include "support/faultpop3server.h"

#include <QByteArray>
#include <QList>

#include <functional>

// A mailbox that FaultPop3Server serves as a plain RFC 1939 server without pipelining, with unique
// ids: message k of session s has the id "id-<n>" and the subject "Message <n>", for
// n = idsOf(s)[k - 1]. Sessions count from 0 in the order the server accepted them. Each command
// goes to the rule first; what the rule leaves (false) is answered as such a server would.
struct FaultMailbox
{
    std::function<QList<int>(int session)> idsOf = [](int) { return QList<int>{1, 2, 3}; };
    std::function<bool(FaultSession &session, const QByteArray &command, int sessionIndex)> rule;
};

FaultPop3Server::Script serveMailbox(FaultMailbox mailbox);
