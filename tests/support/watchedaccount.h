#pragma once

#include "accounts/pop3hostinfo.h"

#include <QString>

// An account on a test server at 127.0.0.1 (user "user", password "secret"), checked in the
// background every five minutes.
inline TPOP3HostInfo watchedAccount(const QString &name, quint16 port)
{
    TPOP3HostInfo account;
    account.Name = name;
    account.HostName = QStringLiteral("127.0.0.1");
    account.HostPort = port;
    account.UserName = QStringLiteral("user");
    account.Password = QStringLiteral("secret");
    account.CheckMinutes = 5;
    return account;
}
